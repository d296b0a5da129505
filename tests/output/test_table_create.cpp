// Display tables from a name and a title TextId: the kind each title selects, titles left unset
// for empty texts, label cells and the cut of formatted messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <string>

#include "host/abi/output_table.h"
#include "output/output_context.h"
#include "output/table_create.h"

namespace zyl {
namespace {

// A journal whose texts are set by the test. Like a host that fills the buffer up to its capacity
// and reports the text's whole length.
struct Journal {
  HostLog abi;
  std::map<uint32_t, std::u16string> texts;
  int lookups = 0;
  int32_t fail = 0;
};

int32_t journal_text(HostLog* log, int64_t id, char16_t* buffer, int64_t capacity, int64_t* out_length,
                     va_list args) {
  auto* j = reinterpret_cast<Journal*>(log);
  ++j->lookups;
  if (j->fail) return j->fail;
  auto it = j->texts.find(static_cast<uint32_t>(id));
  std::u16string t = it == j->texts.end() ? u"" : it->second;
  if (t == u"%d") t = std::u16string(1, static_cast<char16_t>(u'0' + va_arg(args, int)));
  std::memcpy(buffer, t.data(), std::min<size_t>(t.size(), capacity) * 2);
  *out_length = static_cast<int64_t>(t.size());
  return 0;
}

struct Created {
  TableCreateRecord rec;
  std::u16string name, title;
  int count = 0;
};
Created g_created;
OutputTable g_table;

OutputTable* factory_create(TableFactory*, const TableCreateRecord* rec, void*) {
  g_created.rec = *rec;
  g_created.name.assign(rec->name, rec->name_length);
  g_created.title = rec->title ? std::u16string(rec->title, rec->title_length) : u"<unset>";
  ++g_created.count;
  return &g_table;
}

struct Cell {
  int32_t code = -1;
  std::u16string text;
};
Cell g_cell;
int32_t column_by_code(OutputColumn*, int32_t code, const void* value) {
  g_cell.code = code;
  g_cell.text = static_cast<const char16_t*>(value);
  return 7;
}

class TableCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&journal_.abi, 0, sizeof journal_.abi);
    journal_.abi.message_text = &journal_text;
    factory_ops_ = TableFactoryOps{nullptr, nullptr, nullptr, nullptr, &factory_create, nullptr};
    factory_ = TableFactory{0, 0, nullptr, &factory_ops_, nullptr};
    ctx_ = OutputContext{&factory_, &journal_.abi, label_, &label_length_, format_, &run_context_};
    g_created = Created{};
    g_cell = Cell{};
  }

  Journal journal_;
  TableFactoryOps factory_ops_{};
  TableFactory factory_{};
  char16_t label_[kLabelBufferUnits];
  int64_t label_length_ = 0;
  char16_t format_[kFormatBufferUnits];
  int run_context_ = 0;
  OutputContext ctx_{};
};

TEST_F(TableCreateTest, EachTitleSelectsItsKind) {
  const struct {
    uint32_t title;
    int32_t kind;
  } cases[] = {{TXT_TITLE_MODEL_INFO, 0},
               {TXT_TITLE_CLASS_LEVELS, 0},
               {TXT_TITLE_OTHER, 17},
               {TXT_TITLE_NOBS, 0},
               {TXT_TITLE_RESPONSE_PROFILE, 0},
               {TXT_TITLE_COV, 5},
               {TXT_TITLE_CORR, 6},
               {TXT_TITLE_POST_SUMMARIES, 8},
               {TXT_TITLE_AUTOCORR, 11},
               {TXT_TITLE_POST_INTERVALS, 9},
               {TXT_TITLE_POST_SUM_INT, 10},
               {TXT_TITLE_GEWEKE, 14},
               {0x943FD040, 0},
               {TXT_TITLE_RAFTERY, 15},
               {TXT_TITLE_HEIDELBERGER, 16},
               {TXT_TITLE_ESS, 12},
               {TXT_TITLE_MCSE, 13},
               {0x85FFE803, 0}};
  int nonzero = 0;
  for (const auto& c : cases) {
    journal_.texts[c.title] = u"A title";
    ASSERT_EQ(tab_create(&ctx_, u"PostSummaries", c.title), &g_table);
    EXPECT_EQ(g_created.rec.kind, c.kind) << std::hex << c.title;
    nonzero += c.kind != 0;
  }
  EXPECT_EQ(nonzero, 12);
  // The record of a display table.
  const TableCreateRecord& r = g_created.rec;
  EXPECT_EQ(r.storage, kTableRowList);
  EXPECT_EQ(r.name_kind, kTableNamesWide);
  EXPECT_EQ(r.sample_table, 0);
  EXPECT_EQ(r.run_context, &run_context_);
  EXPECT_EQ(g_created.name, u"PostSummaries");
  EXPECT_EQ(r.name_length, 13);
  EXPECT_EQ(g_created.title, u"A title");
}

TEST_F(TableCreateTest, AnEmptyTitleIsLeftUnsetAndTheTableIsMade) {
  ASSERT_EQ(tab_create(&ctx_, u"ESS", TXT_TITLE_ESS), &g_table);
  EXPECT_EQ(g_created.rec.title, nullptr);
  EXPECT_EQ(g_created.rec.title_length, 0);
  EXPECT_EQ(g_created.rec.kind, TABLE_KIND_ESS);
  // No factory, or one without a create slot: no table.
  factory_ops_.create = nullptr;
  EXPECT_EQ(tab_create(&ctx_, u"ESS", TXT_TITLE_ESS), nullptr);
  ctx_.factory = nullptr;
  EXPECT_EQ(tab_create(&ctx_, u"ESS", TXT_TITLE_ESS), nullptr);
  EXPECT_EQ(g_created.count, 1);
}

TEST_F(TableCreateTest, LabelCells) {
  OutputColumnOps ops{nullptr, nullptr, nullptr, &column_by_code};
  OutputColumn column;
  std::memset(&column, 0, sizeof column);
  column.ops = &ops;
  journal_.texts[0x943FD050] = u"Burn-In Size";
  EXPECT_EQ(tab_set_label(&ctx_, &column, 0x943FD050), 7);
  EXPECT_EQ(g_cell.code, kColumnCodeWideText);
  EXPECT_EQ(g_cell.text, u"Burn-In Size");
  // An empty text leaves the cell unset.
  g_cell = Cell{};
  EXPECT_EQ(tab_set_label(&ctx_, &column, 0x943FD051), 0);
  EXPECT_EQ(g_cell.code, -1);
  // A null column, or one without the by-code slot, is -1 and the text is not looked up.
  int before = journal_.lookups;
  EXPECT_EQ(tab_set_label(&ctx_, nullptr, 0x943FD050), -1);
  ops.set_by_code = nullptr;
  EXPECT_EQ(tab_set_label(&ctx_, &column, 0x943FD050), -1);
  EXPECT_EQ(journal_.lookups, before);
}

TEST_F(TableCreateTest, FormattedMessagesAreCutTo1023Units) {
  journal_.texts[0x943FD034] = std::u16string(1500, u'x');
  int64_t len = -1;
  const char16_t* t = out_format_message(&ctx_, 0x943FD034, &len);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(len, 1023);
  EXPECT_EQ(t[1022], u'x');
  EXPECT_EQ(t[1023], u'\0');
  // Arguments reach the text service.
  journal_.texts[0x943FD035] = u"%d";
  t = out_format_message(&ctx_, 0x943FD035, &len, 4);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::u16string(t), u"4");
  // An empty text or a failed lookup is null.
  EXPECT_EQ(out_format_message(&ctx_, 0x943FD036, &len), nullptr);
  journal_.fail = 5;
  EXPECT_EQ(out_format_message(&ctx_, 0x943FD034, &len), nullptr);
}

}  // namespace
}  // namespace zyl
