// The vxtab table extension: a sample table keeps its rows in commit order in a
// columnar store that never moves stored rows, display tables keep a row list,
// and the factory's knobs and bounds hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "platform/ext_vxtab.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/text_columns.h"

namespace zyl::host {
namespace {

// Owns one loaded extension and one factory made from it for the length of a test. Tables come
// from the factory and must not be used after this object goes out of scope.
struct Factory {
  ExtensionInstance* ext = nullptr;
  TableFactory* factory = nullptr;
  Factory() {
    ext = load_extension("vxtab");
    // The instance is read as an array of pointers. The slot constant is a byte offset, so
    // dividing by 8 gives the index of the 8-byte entry that holds the factory maker.
    auto make = reinterpret_cast<TableFactory* (*)(ExtensionInstance*, const TableFactoryParams*, void*)>(
        reinterpret_cast<void**>(ext)[kTabFactorySlot / 8]);
    TableFactoryParams p{1, 0, nullptr, 1, 0, nullptr};
    factory = make(ext, &p, nullptr);
  }
  ~Factory() {
    // The factory was made from the extension, so it is released first, while the extension is
    // still loaded. Both checks keep a failed load or creation from being dereferenced here.
    if (factory) factory->ops->release(&factory);
    if (ext) ext->release(ext);
  }
  // Asks for a row store and marks the table as a sample table, the combination that table_store
  // and the chunk checks need. The name length counts UTF-16 units, not bytes. A refused creation
  // comes back as null, which the knob test relies on.
  OutputTable* sample(const char16_t* name = u"ByPostSample") {
    TableCreateRecord r{};
    r.storage = kTableRowStore;
    r.name = name;
    r.name_length = static_cast<int64_t>(std::char_traits<char16_t>::length(name));
    r.sample_table = 1;
    r.name_kind = kTableNamesNarrow;
    return factory->ops->create(factory, &r, nullptr);
  }
};

// Returns null when the table refuses the column, so callers can use it to test refusals as well
// as to build tables.
OutputColumn* add_double(OutputTable* t, const char* name, const char* label) {
  ColumnSpec s{};
  s.name = name;
  s.label = label;
  s.kind = kColumnDouble;
  s.width = 8;
  return t->ops->add_column(t, &s, nullptr);
}

TEST(Vxtab, SampleTableKeepsColumnsAndRowsInOrder) {
  Factory f;
  OutputTable* t = f.sample();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t->name, static_cast<size_t>(t->name_length)), "ByPostSample");
  EXPECT_EQ(t->has_columns, 0);
  const int ncol = 5;
  std::vector<std::string> names{"Iteration", "Intercept", "days", "Scale", "LogPost"};
  std::vector<OutputColumn*> cols;
  // The label is a temporary string that dies at the end of this statement. The label checks below
  // therefore also require the table to hold its own copy.
  for (int c = 0; c < ncol; ++c) cols.push_back(add_double(t, names[c].c_str(), ("L " + names[c]).c_str()));
  EXPECT_EQ(t->has_columns, 1);
  int c = 0;
  // The columns form a linked list in the order they were added. Offsets are packed without gaps
  // because every cell is a double: column 3, Scale, starts at byte 24 of a 40-byte row.
  for (OutputColumn* col = t->first_column; col; col = col->next, ++c) {
    EXPECT_EQ(col->name, names[c]);
    EXPECT_EQ(col->name_length, static_cast<int32_t>(names[c].size()));
    EXPECT_EQ(std::string(col->label), "L " + names[c]);
    EXPECT_EQ(col->kind, kColumnDouble);
    EXPECT_EQ(col->cell_size, 8);
    EXPECT_EQ(col->cell_offset, 8 * c);
  }
  EXPECT_EQ(c, ncol);
  int64_t len = 0;
  ASSERT_EQ(t->ops->get(t, kTableGetRowLength, &len, nullptr), 0);
  EXPECT_EQ(len, 8 * ncol);

  // Enough rows to span several chunks.
  const int rows = 1000;
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < ncol; ++k) {
      // Each value encodes its own position: row 12, column 3 holds 123. With fewer than ten
      // columns no two cells share a value, so a swapped row or column shows up.
      double v = r * 10.0 + k;
      ASSERT_EQ(cols[k]->ops->set_value(cols[k], &v, 1), 0);
    }
    ASSERT_EQ(t->ops->commit_row(t), 0);
  }
  EXPECT_EQ(t->ops->finish(t), 0);
  ColumnarStore* store = table_store(t);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->rows(), rows);
  EXPECT_GT(store->chunk_count(), 1u);

  // One by one, in commit order.
  int r = 0;
  // With index -1, a last argument of 1 starts again at the first row and 0 steps to the next one.
  // Null marks the end, so r ends up as the number of rows delivered.
  for (const void* row = t->ops->stored_row(t, -1, 1); row; row = t->ops->stored_row(t, -1, 0), ++r) {
    const auto* v = static_cast<const double*>(row);
    for (int k = 0; k < ncol; ++k) ASSERT_EQ(v[k], r * 10.0 + k) << r << " " << k;
  }
  EXPECT_EQ(r, rows);

  // Block by block through the row store.
  TableRowStore* rs = nullptr;
  ASSERT_EQ(t->ops->get(t, kTableGetRowStore, &rs, nullptr), 0);
  int64_t read = 0;
  // block takes the index of the first row wanted and returns how many rows can be read from
  // there; a result below 1 ends the loop. Adding n moves on to the row after the block.
  for (int64_t n; (n = rs->ops->block(rs, read)) >= 1; read += n) {
    const double* first = nullptr;
    ASSERT_EQ(rs->ops->get(rs, kStoreGetFirstRow, &first, nullptr), 0);
    // Rows lie one after another inside a block, so column 2 of its row 3 is element 3 * 5 + 2 =
    // 17.
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(first[i * ncol + 2], (read + i) * 10.0 + 2);
  }
  EXPECT_EQ(read, rows);

  // Each column of a chunk is one contiguous vector.
  int64_t seen = 0;
  for (size_t ch = 0; ch < store->chunk_count(); ++ch) {
    int64_t n = 0;
    // n receives the number of rows in this chunk. The index i restarts at zero in each chunk, so
    // seen supplies the row number at which the chunk begins.
    const double* v = store->column_segment(3, ch, &n);
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(v[i], (seen + i) * 10.0 + 3);
    seen += n;
  }
  EXPECT_EQ(seen, rows);
  // No column after the first row, no row after finish.
  EXPECT_EQ(add_double(t, "late", "late"), nullptr);
  EXPECT_NE(t->ops->commit_row(t), 0);
}

TEST(Vxtab, ChunksGrowGeometricallyAndNeverMoveRows) {
  Factory f;
  OutputTable* t = f.sample();
  // A row of 1000 doubles takes 8000 bytes, so 3000 rows need 24 MB and the later chunks grow
  // large.
  const int ncol = 1000;
  std::vector<OutputColumn*> cols;
  for (int c = 0; c < ncol; ++c) cols.push_back(add_double(t, ("c" + std::to_string(c)).c_str(), "x"));
  for (int r = 0; r < 3000; ++r) {
    double v = r;
    for (OutputColumn* col : cols) col->ops->set_value(col, &v, 1);
    ASSERT_EQ(t->ops->commit_row(t), 0);
  }
  ColumnarStore* store = table_store(t);
  // Committed rows may still be waiting outside the columns. Flushing moves them in before a
  // column address is taken.
  ASSERT_TRUE(store->flush());
  int64_t first = 0;
  const double* before = store->column_segment(0, 0, &first);
  double v = 1;
  // Only column 0 is set in this extra row, number 3000. The other cells stay missing, which is
  // why the value check below skips that row for the last column.
  cols[0]->ops->set_value(cols[0], &v, 1);
  t->ops->commit_row(t);
  int64_t again = 0;
  EXPECT_EQ(store->column_segment(0, 0, &again), before);
  // 64 + 128 + ... rows: chunk count logarithmic in the rows, reserve within
  // twice the need.
  EXPECT_LE(store->chunk_count(), 6u);
  // Doubling from 64 rows, five chunks hold 1984 rows and six hold 4032, enough for 3001. Six
  // chunks take 4032 * 8000 = 32,256,000 bytes, under the limit of 48,528,000.
  EXPECT_LE(store->reserved_bytes(), 2 * 3001 * 8 * ncol + 64 * 8 * ncol);
  // The large chunks (megabytes here, mapped from the system) hold every value of their columns.
  ASSERT_TRUE(store->flush());
  // The first and last columns sit at the two ends of a chunk's layout, so a wrong column stride
  // or a chunk that is too short would show in one of them.
  for (size_t c : {size_t{0}, size_t{ncol - 1}}) {
    int64_t seen = 0;
    for (size_t ch = 0; ch < store->chunk_count(); ++ch) {
      int64_t n = 0;
      const double* values = store->column_segment(c, ch, &n);
      for (int64_t i = 0; i < n; ++i, ++seen) {
        if (seen < 3000 || c == 0) {
          ASSERT_EQ(values[i], seen < 3000 ? static_cast<double>(seen) : 1.0) << c << " " << seen;
        }
      }
    }
    EXPECT_EQ(seen, 3001);
  }
}

TEST(Vxtab, RowsNotYetInTheColumnsReadBackToo) {
  Factory f;
  OutputTable* t = f.sample();
  OutputColumn* a = add_double(t, "a", "a");
  OutputColumn* b = add_double(t, "b", "b");
  for (int r = 0; r < 20; ++r) {
    double x = r, y = -r;
    a->ops->set_value(a, &x, 1);
    b->ops->set_value(b, &y, 1);
    ASSERT_EQ(t->ops->commit_row(t), 0);
  }
  // Rows are fetched by index before any flush or finish, so the table must find them wherever
  // they are held at that moment. The indexes cover both ends and two neighbours in between.
  for (int r : {0, 15, 16, 19}) {
    const auto* v = static_cast<const double*>(t->ops->stored_row(t, r, 0));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], r);
    EXPECT_EQ(v[1], -r);
  }
  // Valid indexes run from 0 to 19. An index equal to the row count gives null.
  EXPECT_EQ(t->ops->stored_row(t, 20, 0), nullptr);
  ASSERT_EQ(t->ops->finish(t), 0);
  int64_t n = 0;
  const double* col = table_store(t)->column_segment(1, 0, &n);
  ASSERT_EQ(n, 20);
  EXPECT_EQ(col[19], -19);
}

TEST(Vxtab, UnsetCellsAreMissingAndTextCellsBlankPadded) {
  Factory f;
  // The storage field stays zero here, and the table is expected to come out as a row list.
  TableCreateRecord r{};
  r.name = u"Prior";
  r.name_length = 5;
  OutputTable* t = f.factory->ops->create(f.factory, &r, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->storage, kTableRowList);
  ColumnSpec s{};
  s.name = "Parameter";
  s.kind = kColumnText;
  s.width = 6;
  OutputColumn* text = t->ops->add_column(t, &s, nullptr);
  OutputColumn* num = add_double(t, "Mean", "Mean");
  ASSERT_TRUE(text && num);
  // The text cell fills bytes 0 to 5. The double is aligned to 8, which leaves bytes 6 and 7 as a
  // gap.
  EXPECT_EQ(num->cell_offset, 8);
  // Nine bytes go into a six-byte cell, so the text is cut to "Interc". Mean is left unset in this
  // row and must read back as missing.
  text->ops->set_text(text, "Intercept", 9);
  t->ops->commit_row(t);
  double m = 2.5;
  num->ops->set_value(num, &m, 1);
  text->ops->set_text(text, "ab", 2);
  t->ops->commit_row(t);
  const auto* row = static_cast<const unsigned char*>(t->ops->stored_row(t, -1, 1));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row), 6), "Interc");
  double got;
  std::memcpy(&got, row + 8, 8);
  EXPECT_TRUE(is_missing(got));
  row = static_cast<const unsigned char*>(t->ops->stored_row(t, -1, 0));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row), 6), "ab    ");
  std::memcpy(&got, row + 8, 8);
  EXPECT_EQ(got, 2.5);
  EXPECT_EQ(t->ops->stored_row(t, -1, 0), nullptr);
  ASSERT_NE(t->rows, nullptr);
  // Two commits make exactly two linked rows, so the second has no successor.
  EXPECT_EQ(t->rows->next->next, nullptr);
  f.factory->ops->destroy(f.factory, nullptr, nullptr, &t);
  EXPECT_EQ(t, nullptr);
}

// Cells of mixed kinds with alignment gaps: the row is blank (spaces, missing doubles, zero
// integers and gaps) after the columns are defined and again after every commit.
TEST(Vxtab, RowIsBlankAfterDefinitionAndEveryCommit) {
  Factory f;
  OutputTable* t = f.sample();
  ASSERT_NE(t, nullptr);
  std::vector<OutputColumn*> cols;
  const int kinds[] = {kColumnText, kColumnInt32, kColumnDouble, kColumnText, kColumnDouble, kColumnInt32};
  for (int k = 0; k < 6; ++k) {
    ColumnSpec s{};
    const std::string name = "c" + std::to_string(k);
    s.name = name.c_str();
    s.kind = kinds[k];
    s.width = kinds[k] == kColumnText ? 3 : 8;
    cols.push_back(t->ops->add_column(t, &s, nullptr));
    ASSERT_NE(cols.back(), nullptr);
  }
  int64_t length = 0;
  ASSERT_EQ(t->ops->get(t, kTableGetRowLength, &length, nullptr), 0);
  // Starting from zeros covers the integer cells and the alignment gaps. Only text and double
  // cells need another blank pattern.
  std::vector<unsigned char> blank(static_cast<size_t>(length), 0);
  const double m = missing_value();
  for (OutputColumn* c : cols) {
    if (c->kind == kColumnText) std::memset(blank.data() + c->cell_offset, ' ', static_cast<size_t>(c->cell_size));
    if (c->kind == kColumnDouble) std::memcpy(blank.data() + c->cell_offset, &m, 8);
  }
  // The address is taken once and used again after each commit, so the test also depends on the
  // current row staying in the same buffer.
  auto* row = static_cast<unsigned char*>(t->ops->row_address(t));
  EXPECT_EQ(std::memcmp(row, blank.data(), blank.size()), 0);
  for (int r = 0; r < 3; ++r) {
    // Every byte is overwritten, gaps included. A commit that reset only the cells would leave
    // 0x5a in the gaps and fail the comparison.
    std::memset(row, 0x5a, blank.size());
    ASSERT_EQ(t->ops->commit_row(t), 0);
    EXPECT_EQ(std::memcmp(row, blank.data(), blank.size()), 0) << "after commit " << r;
  }
  f.factory->ops->destroy(f.factory, nullptr, nullptr, &t);
}

// Under --locale zh text cells hold UTF-8: a Chinese label of the column's width fits whole, a
// longer one keeps whole characters only, and the title and column label are UTF-8 too. The
// English session keeps one byte a character.
TEST(Vxtab, ChineseSessionKeepsWholeUtf8TextInCells) {
  struct Case {
    const char* locale;
    const char16_t* text;
    std::string cell, title;
  };
  const Case cases[] = {
      {"zh", u"包含固定效应", "包含固定效应", "模型信息"},
      {"zh", u"包含固定效应的行", "包含固定效应", "模型信息"},  // cut after six characters
      {"zh", u"Yes", "Yes", "模型信息"},
      {"", u"包含固定效应", "??????", "????"},
  };
  const std::string saved = state().locale;
  for (const Case& c : cases) {
    // The locale is shared state, so it is set before the factory and table are made and put back
    // after the loop.
    state().locale = c.locale;
    Factory f;
    TableCreateRecord r{};
    r.name = u"ModelInfo";
    r.name_length = 9;
    r.title = u"模型信息";
    r.title_length = 4;
    OutputTable* t = f.factory->ops->create(f.factory, &r, nullptr);
    ASSERT_NE(t, nullptr);
    ColumnSpec s{};
    s.name = "Descr";
    s.label_wide = u"描述";
    s.kind = kColumnText;
    // The width is requested in characters. Six Chinese characters take 18 bytes in UTF-8, so the
    // cell must be larger than six bytes; afterwards the column's width is expected to equal its
    // cell size in bytes.
    s.width = 6;
    OutputColumn* descr = t->ops->add_column(t, &s, nullptr);
    ASSERT_NE(descr, nullptr);
    descr->ops->set_wide_text(descr, c.text, static_cast<int64_t>(std::char_traits<char16_t>::length(c.text)));
    t->ops->commit_row(t);
    const auto* row = static_cast<const char*>(t->ops->stored_row(t, -1, 0));
    ASSERT_NE(row, nullptr);
    std::string cell(row, static_cast<size_t>(descr->cell_size));
    while (!cell.empty() && cell.back() == ' ') cell.pop_back();
    EXPECT_EQ(cell, c.cell) << c.locale;
    EXPECT_EQ(descr->width, descr->cell_size);
    EXPECT_EQ(std::string(t->label), c.title);
    EXPECT_EQ(std::string(descr->label), *c.locale ? "描述" : "??");
    f.factory->ops->destroy(f.factory, nullptr, nullptr, &t);
  }
  state().locale = saved;
}

// display_columns counts screen columns: "HPD " gives 4 and four Chinese characters give 8, so 12.
// whole_chars_within takes and returns bytes: with 5 bytes allowed, only the first three-byte
// character fits, so it returns 3.
TEST(TextColumns, WideCharactersTakeTwoColumnsAndCutsKeepWholeCharacters) {
  EXPECT_EQ(display_columns(""), 0u);
  EXPECT_EQ(display_columns("Mean"), 4u);
  EXPECT_EQ(display_columns("均值"), 4u);
  EXPECT_EQ(display_columns("HPD 区间下限"), 12u);
  EXPECT_EQ(display_columns("（）"), 4u);   // fullwidth parentheses
  EXPECT_EQ(display_columns("\xff"), 1u);  // a stray byte counts as one
  EXPECT_EQ(whole_chars_within("均值", 6), 6u);
  EXPECT_EQ(whole_chars_within("均值", 5), 3u);
  EXPECT_EQ(whole_chars_within("均值", 2), 0u);
  EXPECT_EQ(whole_chars_within("a均", 3), 1u);
  EXPECT_EQ(whole_chars_within("abc", 10), 3u);
}

TEST(Vxtab, BadRequestsAndTheCreateKnob) {
  Factory f;
  TableCreateRecord r{};
  r.name_length = 3;  // no name text
  EXPECT_EQ(f.factory->ops->create(f.factory, &r, nullptr), nullptr);
  EXPECT_EQ(f.factory->ops->create(f.factory, nullptr, nullptr), nullptr);
  OutputTable* t = f.sample();
  ColumnSpec bad{};
  bad.name = "k";
  bad.kind = 9;
  EXPECT_EQ(t->ops->add_column(t, &bad, nullptr), nullptr);
  // The refused column must not count as one, so the table still has nothing to commit.
  EXPECT_NE(t->ops->commit_row(t), 0);  // no columns
  OutputColumn* c = add_double(t, "a", "a");
  EXPECT_NE(c->ops->set_value(c, nullptr, 1), 0);
  // The knob is shared by all factories, so it is cleared again for later tests.
  state().knobs.table_create_fails = true;
  EXPECT_EQ(f.sample(), nullptr);
  state().knobs.table_create_fails = false;
}

}  // namespace
}  // namespace zyl::host
