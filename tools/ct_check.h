// The check a person runs before starting the task: does a tagrelay.ct agree with its
// object.ct and catalogue, and will the task run it as written? Both files are read through
// the task's own reader, names are looked up the way the task looks them up (the object
// table's key search, then the array offset of the subscript), and each station's items are
// placed by the task's own rules (item_element_count and expand_item_record as loading calls
// them, then place_block_items for the peer's element size), so that a passing check means the
// task finds the same tags and places the same elements.
//
// Findings, one each, naming the table, the record and the field; errors, and warnings for
// what the task runs but probably not as meant:
//   file        the file cannot be read (the path named), fewer than 3 tables, a table of the
//               wrong shape; a catalogue without all ten TIMn layouts (the task stops with
//               TIMER_CONV; the finding says where the catalogue was looked for)
//   task table  own_mailbox not a mailbox of object.ct
//   station     dest_mailbox / mailbox not a mailbox; the station on the task's own mailbox;
//               (warning) requests sent to the own mailbox; the record's name not resolving to
//               its mailbox; two stations on one mailbox; a configured tag field that object.ct
//               does not know; an enabled block write whose trigger is not digital; a hold tag
//               that is not digital, a sync tag neither digital nor analog (never watched); a
//               status or ready tag that cannot take a number; write_mode above 2, addressing
//               above 1
//   item table  its station not among the stations before it (the task skips the table); the
//               items passing 65535 or their value slots passing 16-bit offsets (CTVALUES);
//               with the peer's element size, the placed block over one 4112-byte data block
//               (the task refuses the transfer, IMX_BLOCK_SIZE), and with the peer's block,
//               items outside it (a read then stores nothing for them); (warning) two items on
//               the same bytes
//   item        tag_name not resolving to tag; dims differing from object.ct's bound by bound;
//               an array run passing its array's end; a conversion outside 1..31; TIMn whose
//               layout the catalogue lacks; TEXT without a length or on a tag that is not a
//               message tag
// A tag field holding TAG_NOT_CONFIGURED (0xFFFF:0xFFFF), or 0:0 where object.ct has no tag,
// is "not configured" and no finding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"

namespace sb {

// What the check knows of the peer behind a destination mailbox.
struct PeerGeometry {
  TagRef mailbox{};       // the peer's mailbox: a station table's dest_mailbox
  int element_size = 2;   // bytes per element; 0 bit-addressed
  bool bit_origin1 = false;
  bool block_known = false;  // start and count describe the peer's block
  uint16_t start = 0, count = 0;
  std::string source;  // where it was described, for the finding's text ("peers[0]")
};

struct CtCheckInput {
  std::string object_path;  // native path of ct/object.ct
  std::string config_path;  // native path of <domain>/ct/tagrelay.ct
  // Byte length of each TIMn layout as the catalogue gives it; 0 or less: no such layout.
  int layout_bytes[10] = {};
  // Set when layout_bytes come from the catalogue the task will read (load_catalogue_layouts):
  // then all ten must be there, as the task needs them to start; catalogue_note says where the
  // catalogue was looked for.
  bool layouts_from_catalogue = false;
  std::string catalogue_note;
  int element_size = -1;  // bytes per element of every station's peer (0: bits); -1: unknown
  std::vector<PeerGeometry> peers;  // per destination mailbox; wins over element_size
};

struct CtFinding {
  bool warning = false;
  int table = -1;      // table of tagrelay.ct; -1 the file, the catalogue or object.ct
  int record = -1;     // record of that table; -1 its header or the table as a whole
  std::string field;   // the record's (or header's) field, "" for the record or table
  std::string where;   // "table 1 (station table), record 0, write_trigger"
  std::string text;    // what is wrong and what the task does with it
  std::string line() const;  // "WHERE: TEXT", "WHERE: warning: TEXT"
};

// One placed element of a station's block, as the task places it for the peer's element size.
struct PlacedElement {
  int record = 0;          // item record in its table
  std::string tag;         // the element's own name ("AI[9][19]")
  TagRef ref{};
  uint16_t conversion = 0;
  uint16_t address = 0;    // placed address
  int bit = -1;            // BIT: the bit number in its element; else -1
  long first_byte = -1;    // byte range in the block's payload; -1 when no element size
  long last_byte = -1;
};

struct StationMap {
  int table = 0;            // the item table
  std::string station;      // the station's name
  int element_size = -1;    // -1: unknown, the loaded addresses are shown
  std::string size_source;  // where the element size came from
  uint16_t addr_min = 0, addr_span = 0;
  long block_bytes = -1;    // payload bytes a whole-block transfer needs; -1 unknown
  std::vector<PlacedElement> elements;
};

inline constexpr long DATA_BLOCK_BYTES = 4112;  // payload of one message: 4120 - 8

struct CtCheckReport {
  std::vector<CtFinding> findings;
  std::vector<StationMap> maps;  // one per item table that placed elements
  bool has_errors() const;
  bool has_warnings() const;
};

CtCheckReport ct_check_report(const CtCheckInput& input);

// The placed map of every station as text, one block per item table:
//   ST_PLC (table 2): element size 2 (peers[0]), addresses 0..9, 20 of 4112 bytes
//     record  element        conversion  address  bytes      bit
//          0  LEVEL[0]       WORD              0  0..1
// Without an element size the loaded addresses are shown, without bytes.
std::string ct_map_text(const CtCheckReport& report);

// The findings as lines, empty when the files agree.
std::vector<std::string> ct_check(const CtCheckInput& input);

// The catalogue's layouts for an application folder: loads the catalogue as the task does
// (master, tagrelay, APPDIR/msg/TAGRELAY.txt; MVPATH defaults to APPDIR), fills
// input->layout_bytes, sets layouts_from_catalogue and says in catalogue_note where it looked.
void load_catalogue_layouts(const std::string& app_dir, CtCheckInput* input);

// The domain the task will take for APPDIR: MVDOMAIN when set and not empty, else the
// description's `domain` (APPDIR/app.toml), else "main". *source says which ("MVDOMAIN",
// "app.toml", "default").
std::string app_domain(const std::string& app_dir, std::string* source = nullptr);

// The peers that APPDIR/app.toml describes, as the check takes them (mailboxes resolved
// through APPDIR/ct/object.ct). Empty when there is no description or no [[peers]].
std::vector<PeerGeometry> described_peers(const std::string& app_dir);

}  // namespace sb
