/*
 * Runs the check of a tagrelay.ct from start to end and turns its result into text.
 * ct_check_report makes one Checker and calls run, which looks at the catalogue layouts, the
 * object table, the task header and then the other tables in file order. That order matters,
 * because an item table is matched against the stations read before it. Each step adds findings or
 * maps to the checker's report, which ct_check and ct_map_text only format.
 */
#include "tools/ct_check.h"

#include <cstdio>

#include "config/ct_file.h"
#include "tools/ct_checker.h"
#include "tools/tagrelay_tables.h"

namespace sb {
namespace ct_checker {

void Checker::find(int table, int record, const std::string& field, const std::string& where,
                   const std::string& what, bool warning) {
  CtFinding f;
  f.warning = warning;
  f.table = table;
  f.record = record;
  f.field = field;
  // The field is joined to the place with a comma only when both are there: "table 0, header" and
  // "own_mailbox" give "table 0, header, own_mailbox", while an empty field adds nothing.
  f.where = where + (field.empty() ? "" : (where.empty() ? "" : ", ") + field);
  f.text = what;
  report.findings.push_back(f);
}

void Checker::find_file(const std::string& where, const std::string& what) {
  find(-1, -1, "", where, what);
}

void Checker::layouts() {
  if (!in.layouts_from_catalogue) return;
  std::string missing;
  for (int n = 0; n < 10; ++n) {
    // Only the first missing layout goes without a comma, so 3 and 7 missing read "TIM3, TIM7".
    if (in.layout_bytes[n] <= 0) missing += (missing.empty() ? "TIM" : ", TIM") + std::to_string(n);
  }
  if (missing.empty()) return;
  find_file("catalogue", "no layout for " + missing + " (" + in.catalogue_note +
                             "): the task needs all ten and stops at start-up with "
                             "TIMER_CONV; ctbuild --init writes a catalogue that has them");
}

void Checker::run() {
  layouts();
  if (!load_objects()) return;
  CtFile f{};
  if (ct_open(&f, "", in.config_path.c_str()) != CT_OK) {
    find_file("tagrelay.ct", in.config_path + " cannot be read as a configuration table file");
    // The object table is open from here on, so this early return has to close it, just as the
    // normal end does.
    ct_close(&object_file);
    return;
  }
  // Too few tables is a finding but no reason to stop: the tables that are there are still checked
  // below.
  if (f.table_count < 3) {
    find_file("tagrelay.ct", std::to_string(f.table_count) +
                                 " tables: the task needs a task table, a station table and an "
                                 "item table (NOTRIGGERS)");
  }
  unsigned char task[16] = {};
  // The order of these tests counts: there must be a table 0 before its index is read, and f.entry
  // describes table 0 only after ct_read_index.
  if (f.table_count == 0 || ct_read_index(&f, 0) != CT_OK || f.entry.header_size < 14 ||
      ct_read_header(&f, task, sizeof task) != CT_OK) {
    find(0, -1, "", "table 0 (task table)", "has no 16-byte header");
  } else {
    own_mailbox = ref_at(task);
    mailbox_field(0, -1, "table 0 (task table), header", "own_mailbox", own_mailbox);
  }
  for (uint32_t t = 1; t < f.table_count; ++t) {
    if (ct_read_index(&f, static_cast<uint16_t>(t)) != CT_OK) {
      find(static_cast<int>(t), -1, "", "table " + std::to_string(t), "index entry cannot be read");
      // Leaving the loop rather than the function lets both files be closed below.
      break;
    }
    if (f.entry.type == STATION_TYPE) {
      station_table(&f, static_cast<uint16_t>(t));
    } else {
      item_table(&f, static_cast<uint16_t>(t));
    }
  }
  ct_close(&f);
  ct_close(&object_file);
}

}  // namespace ct_checker

using ct_checker::Checker;

std::string CtFinding::line() const {
  return where + ": " + (warning ? "warning: " : "") + text;
}

bool CtCheckReport::has_errors() const {
  for (const CtFinding& f : findings)
    if (!f.warning) return true;
  return false;
}

bool CtCheckReport::has_warnings() const {
  for (const CtFinding& f : findings)
    if (f.warning) return true;
  return false;
}

CtCheckReport ct_check_report(const CtCheckInput& input) {
  Checker c{input};
  c.run();
  return c.report;
}

std::string ct_map_text(const CtCheckReport& report) {
  std::string out;
  char line[200];
  for (const StationMap& m : report.maps) {
    // The last address is inclusive: minimum 0 and span 10 give 9. With span 0 nothing is
    // subtracted, so the range never ends before its start.
    const unsigned last = unsigned{m.addr_min} + m.addr_span - (m.addr_span == 0 ? 0 : 1);
    if (m.element_size < 0) {
      std::snprintf(line, sizeof line,
                    "%s (table %d): element size unknown (give the peer in [[peers]] or "
                    "--element-size), addresses %u..%u as loaded\n",
                    m.station.c_str(), m.table, unsigned{m.addr_min}, last);
    } else {
      std::snprintf(line, sizeof line,
                    "%s (table %d): element size %d (%s), addresses %u..%u, %ld of %ld bytes%s\n",
                    m.station.c_str(), m.table, m.element_size, m.size_source.c_str(),
                    unsigned{m.addr_min}, last, m.block_bytes, DATA_BLOCK_BYTES,
                    m.block_bytes > DATA_BLOCK_BYTES ? ": MORE THAN ONE DATA BLOCK" : "");
    }
    out += line;
    out += "  record  element                     conversion    address  bytes        bit\n";
    for (const PlacedElement& e : m.elements) {
      std::string bytes = "-";
      // Without an element size there is no byte range, and the column shows "-".
      if (e.first_byte >= 0) {
        bytes = std::to_string(e.first_byte) + ".." + std::to_string(e.last_byte);
      }
      std::snprintf(line, sizeof line, "  %6d  %-26s  %-12s  %7u  %-11s  %s\n", e.record,
                    e.tag.c_str(), conversion_name(e.conversion), unsigned{e.address},
                    bytes.c_str(), e.bit >= 0 ? std::to_string(e.bit).c_str() : "");
      out += line;
    }
  }
  return out;
}

std::vector<std::string> ct_check(const CtCheckInput& input) {
  std::vector<std::string> lines;
  for (const CtFinding& f : ct_check_report(input).findings) lines.push_back(f.line());
  return lines;
}

}  // namespace sb
