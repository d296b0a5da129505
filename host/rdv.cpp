/*
 * Delivers tables to RDV by sending it numbered methods with attribute arrays. Nearly every call
 * goes through invoke, which looks the method up along the class chain and hands a negative status
 * to rdv_on_failure, so code after a call runs only on success or on the one tolerated failure. A
 * table is opened, its columns are tied to memory cells, and each row is then written by filling
 * those cells and sending a write without attributes. The cells must therefore keep their
 * addresses until the last row is written. Handles come back inside the attribute arrays, at the
 * position where a null handle was sent.
 */
#include "host/rdv.h"

#include <algorithm>
#include <cstring>

#include "host/abi/types.h"
#include "host/host_api.h"

namespace zyl {

namespace {

constexpr uint32_t kTolerated = 0x35;

int32_t checked(int32_t status) {
  if (status < 0) rdv_on_failure(status);
  return status;
}

int32_t invoke(RdvObject* object, int32_t method, int32_t count, RdvAttribute* attributes) {
  return checked(rdv_invoke(object, nullptr, method, count, attributes));
}

}  // namespace

int32_t rdv_invoke(RdvObject* object, RdvClass* klass, int32_t method, int32_t count, RdvAttribute* attributes) {
  // The search starts at the given class, or at the object's own, and climbs to the parents, so
  // the nearest class that knows the method wins over its ancestors. The mask picks the bucket:
  // method 0x25 with mask 0xF looks in bucket 5.
  for (RdvClass* c = klass ? klass : object->klass; c; c = c->parent) {
    if (!c->buckets) continue;
    for (RdvMethodNode* node = c->buckets[method & c->mask]; node; node = node->next) {
      if (node->code == method) {
        return node->handler->routine(object, node->data, node->handler->constant, count, attributes);
      }
    }
  }
  // This value is negative as a signed number, so checked treats an unknown method like any other
  // failed call.
  return static_cast<int32_t>(0x80008001u);
}

void rdv_on_failure(int32_t status) {
  host_rdv_failure_notice(0, status);
  auto s = static_cast<uint32_t>(status);
  // The top ten bits are ignored and the other two fields must both match: 0x8001F835 is
  // tolerated, while 0x8001F836 ends the step. The notice above is sent in either case.
  if ((s & 0x3FF800u) == 0x1F800u && (s & 0x7FFu) == kTolerated) return;
  host_log_line("ERROR: The output could not be delivered: an output request failed with status 0x%08X.", s);
  host_end_step(120, 0);
}

int32_t rdv_publish_table(OutputTable* table, RdvObject* manager, MemoryPool* pool, const char* template_name,
                          int32_t template_length, RdvObject** data_object, RdvObject** template_object) {
  // These checks come before anything is sent to RDV, so a refused table leaves no open object
  // behind.
  if (!manager || !table || !pool || table->has_columns == 0 || !table->ops || !table->ops->get) {
    if (data_object) *data_object = nullptr;
    return 2;
  }
  if (template_name && template_length == 0) template_length = static_cast<int32_t>(std::strlen(template_name));

  int64_t row_size = 0;
  table->ops->get(table, kTableGetRowLength, &row_size, nullptr);
  // The extra byte holds the NUL that rdv_write_table_rows puts after the row image.
  auto* row = static_cast<char*>(pool->allocate(pool, static_cast<size_t>(row_size) + 1, kPoolZeroFill));
  if (!row) {
    if (data_object) *data_object = nullptr;
    return 1;
  }

  RdvObject* data = nullptr;
  const char* label = table->label ? table->label : "";
  // The third entry is the null handle that the open call fills in; it is read back below by its
  // index, so the order of this array matters.
  RdvAttribute open[6] = {
      rdv_text(143, "rdv", 3),
      rdv_text(146, "data", 4),
      rdv_handle(144, nullptr),
      rdv_int(148, -1),
      rdv_string(138, host_string(table->name, table->name_length)),
      rdv_string(296, host_string(label, static_cast<int64_t>(std::strlen(label)))),
  };
  invoke(manager, RDV_OPEN, 6, open);
  data = static_cast<RdvObject*>(open[2].value.ptr);
  if (data_object) *data_object = data;
  // A status that passed without a handle is still a failed open.
  if (!data) rdv_on_failure(static_cast<int32_t>(kStatusNoInstance));

  if (label[0]) {
    RdvAttribute title[2] = {rdv_string(311, host_string("Title", 5)),
                             rdv_string(287, host_string(label, static_cast<int64_t>(std::strlen(label))))};
    invoke(data, RDV_SET, 2, title);
  }
  // Without a template the object stays open with its title, but no columns are defined and no
  // rows are written.
  if (!template_name) return 0;

  // Columns record addresses inside row, so the same buffer must carry every row later. A column
  // of another kind is left out, since its false result is not used.
  for (OutputColumn* col = table->first_column; col; col = col->next) rdv_define_table_column(data, col, row);

  invoke(data, RDV_BEGIN_ROWS, 0, nullptr);
  // The first entry receives the handle of the bound template, which is needed again for the
  // release at the end.
  RdvAttribute bind[3] = {rdv_handle(0, nullptr), rdv_handle(0, data),
                          rdv_string(339, host_string(template_name, template_length))};
  invoke(manager, RDV_BIND_TEMPLATE, 3, bind);
  auto* templ = static_cast<RdvObject*>(bind[0].value.ptr);
  if (template_object) *template_object = templ;

  rdv_write_table_rows(data, table, row, row_size);
  invoke(data, RDV_END_ROWS, 0, nullptr);
  RdvAttribute release[1] = {rdv_handle(0, templ)};
  invoke(manager, RDV_RELEASE, 1, release);
  return 0;
}

}  // namespace zyl

namespace zyl {

// The six slots are just enough for a labelled integer column, which uses all of them; without a
// label it uses five. Another attribute for that kind needs a larger array.
bool rdv_define_table_column(RdvObject* data, OutputColumn* col, char* row) {
  if (!col) return false;
  RdvAttribute attrs[6];
  int n = 0;
  char* cell = row + col->cell_offset;
  const bool labelled = col->label && col->label_length > 0;
  auto add_label = [&] {
    if (labelled) attrs[n++] = rdv_string(296, host_string(col->label, col->label_length));
  };
  auto name = [&] { return rdv_string(138, host_string(col->name, static_cast<int64_t>(std::strlen(col->name)))); };
  switch (col->kind) {
    case kColumnInt32:
      attrs[n++] = rdv_int(103, 3);
      attrs[n++] = rdv_cell(285, cell);
      add_label();
      attrs[n++] = rdv_int(272, 8);
      attrs[n++] = rdv_string(340, host_string("BEST", 4));
      attrs[n++] = name();
      break;
    case kColumnText:
      attrs[n++] = rdv_int(103, 6);
      attrs[n++] = rdv_int(289, static_cast<int32_t>(col->width));
      attrs[n++] = rdv_cell(285, cell);
      add_label();
      attrs[n++] = name();
      break;
    case kColumnDouble:
      attrs[n++] = rdv_int(103, 5);
      attrs[n++] = rdv_cell(285, cell);
      add_label();
      attrs[n++] = name();
      break;
    default:
      return false;
  }
  invoke(data, RDV_DEFINE_COLUMN, n, attrs);
  return true;
}

void rdv_write_table_rows(RdvObject* data, OutputTable* table, char* row, int64_t row_size) {
  // Blanks go in first so that a short image leaves no bytes of the previous row: a 24-byte image
  // in a 32-byte row ends in 8 blanks, and a longer image is cut at the row size.
  auto put = [&](const void* image, int64_t bytes) {
    std::memset(row, ' ', static_cast<size_t>(row_size));
    std::memcpy(row, image, static_cast<size_t>(std::min(row_size, bytes)));
    row[row_size] = '\0';
    invoke(data, RDV_WRITE_ROW, 0, nullptr);
  };
  if (table->storage == kTableRowList) {
    // A list node is copied at the full row size, so its bytes must be at least that long.
    for (TableRowNode* r = table->rows; r; r = r->next) put(r->bytes, row_size);
  } else if (table->storage == kTableRowStore && table->ops && table->ops->get) {
    TableRowStore* store = nullptr;
    table->ops->get(table, kTableGetRowStore, &store, nullptr);
    if (!store || !store->ops || !store->ops->block) return;
    int64_t stored_row_size = 0;
    store->ops->get(store, kStoreGetRowLength, &stored_row_size, nullptr);
    // The count of rows already read is the start of the next block: blocks of 100 and 50 rows are
    // asked for at 0, 100 and 150, and a count below 1 ends the loop. The first-row pointer is
    // fetched anew after each block call, and rows are stepped by the stored row size, which may
    // differ from the output's.
    for (int64_t read = 0;;) {
      int64_t rows = store->ops->block(store, read);
      if (rows < 1) break;
      const char* src = nullptr;
      store->ops->get(store, kStoreGetFirstRow, &src, nullptr);
      if (!src) break;
      for (int64_t i = 0; i < rows; ++i, src += stored_row_size) put(src, stored_row_size);
      read += rows;
    }
  }
}

bool rdv_graphics_enabled(RdvConnection* conn) {
  if (!conn || !conn->manager) return false;
  RdvClass* klass = conn->manager->klass;
  if (!klass || !klass->generic || !klass->generic->routine) return false;
  // The answer comes back in the same word that is sent as 0, so a tolerated failure that leaves
  // it untouched reads as graphics off.
  RdvAttribute query = rdv_int_at_0c(1334, 0);
  int32_t status = klass->generic->routine(conn->manager, klass->generic_data, kRdvGenericQuery, 1, &query);
  if (status < 0) rdv_on_failure(status);
  return query.value.words.at_0c != 0;
}

RdvObject* rdv_open_row_table(RdvObject* manager, const char* name, RdvAttribute title, int32_t rows) {
  RdvAttribute a[8] = {rdv_text(143, "rdv", 3), rdv_text(146, "data", 4), rdv_handle(144, nullptr),
                       rdv_int(148, -1),        rdv_text(138, name),      title,
                       rdv_int(336, 1),         rdv_int(333, rows)};
  invoke(manager, RDV_OPEN, 8, a);
  return static_cast<RdvObject*>(a[2].value.ptr);
}

void rdv_text_column(RdvObject* table, const char* name, int32_t width, char* cell) {
  RdvAttribute a[4] = {rdv_int(103, 6), rdv_text(138, name), rdv_int(289, width), rdv_cell(285, cell)};
  invoke(table, RDV_DEFINE_COLUMN, 4, a);
}

void rdv_number_column(RdvObject* table, const char* name, double* cell) {
  RdvAttribute a[3] = {rdv_int(103, 5), rdv_text(138, name), rdv_cell(285, cell)};
  invoke(table, RDV_DEFINE_COLUMN, 3, a);
}

void rdv_labelled_number_column(RdvObject* table, const char* name, const char* label, double* cell,
                                const char* template_column) {
  RdvAttribute a[5] = {rdv_int(103, 5), rdv_text(138, name), rdv_text(296, label), rdv_cell(285, cell),
                       rdv_text(339, template_column)};
  invoke(table, RDV_DEFINE_COLUMN, 5, a);
}

void rdv_begin_rows(RdvObject* table) { invoke(table, RDV_BEGIN_ROWS, 0, nullptr); }
void rdv_write_row(RdvObject* table) { invoke(table, RDV_WRITE_ROW, 0, nullptr); }

// Here the template is bound after the rows are written, whereas rdv_publish_table binds it before
// them. The release comes last and takes the handle that the bind call stored in the first entry.
void rdv_close_row_table(RdvObject* manager, RdvObject* table, const char* template_name) {
  RdvAttribute bind[3] = {rdv_handle(0, nullptr), rdv_handle(0, table), rdv_text(339, template_name)};
  invoke(manager, RDV_BIND_TEMPLATE, 3, bind);
  RdvAttribute end[1] = {rdv_int(291, 1)};
  invoke(table, RDV_END_ROWS, 1, end);
  RdvAttribute release[1] = {rdv_handle(0, bind[0].value.ptr)};
  invoke(manager, RDV_RELEASE, 1, release);
}

}  // namespace zyl
