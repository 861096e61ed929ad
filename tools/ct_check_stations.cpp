/*
 * Checks the station tables of a configuration against object.ct and against each other.
 * station_table verifies the table's shape, then its header, then each record: mailbox, name,
 * control tags and mode numbers, with control_kind judging the kind of each control tag that
 * exists. Each record read is also appended to the shared stations list, which exposes a mailbox
 * used twice, even across tables. peer_of later links such a row to a configured peer through the
 * destination mailbox.
 */
#include <iterator>
#include <string>

#include "config/ct_file.h"
#include "platform/bytes/endian.h"
#include "platform/mvkernel/mvkernel.h"
#include "tools/ct_checker.h"

namespace sb::ct_checker {

void Checker::station_table(CtFile* f, uint16_t t) {
  const std::string table = "table " + std::to_string(t) + " (station table)";
  unsigned char header[8] = {};
  // The sizes are tested before the header is read, and a table that fails is left without looking
  // at its records, since the fixed offsets below hold only for this layout.
  if (f->entry.record_size != STATION_RECORD || f->entry.header_size < 6 ||
      ct_read_header(f, header, sizeof header) != CT_OK) {
    find(t, -1, "", table, "not a station table of 112-byte records with its header");
    return;
  }
  const TagRef dest = ref_at(header);
  // Record number -1 marks a finding on the header, not on a record.
  mailbox_field(t, -1, table + ", header", "dest_mailbox", dest);
  if (same(dest, own_mailbox)) {
    find(t, -1, "dest_mailbox", table + ", header",
         ref_text(dest) +
             " is the task's own mailbox (own_mailbox): the requests of these "
             "stations come back to the task, no peer sees them",
         true);
  }
  for (uint32_t r = 0; r < f->entry.record_count; ++r) {
    unsigned char rec[STATION_RECORD] = {};
    const std::string where = table + ", record " + std::to_string(r);
    const int ri = static_cast<int>(r);
    // An unreadable record ends the table's check, so the records after it give no findings and no
    // station rows.
    if (ct_read_record(f, rec, sizeof rec, static_cast<uint16_t>(r)) != CT_OK) {
      find(t, ri, "", where, "cannot be read");
      return;
    }
    const TagRef mailbox = ref_at(rec);
    const std::string name = field_text(rec + 4, 50);
    mailbox_field(t, ri, where, "mailbox", mailbox);
    if (same(mailbox, own_mailbox)) {
      find(t, ri, "mailbox", where,
           ref_text(mailbox) +
               " is the task's own mailbox (own_mailbox): the task would take "
               "the station's replies as its own and every change cycle fails "
               "with 62; give the station a mailbox of its own");
    }
    TagRef resolved{};
    ObjectTag tag;
    std::string reason;
    // The record stores its mailbox twice, as a reference and as a name. The name is looked up in
    // object.ct and has to lead to the same reference.
    if (resolve(name, &resolved, &tag, &reason) != 0) {
      find(t, ri, "name", where, reason);
    } else if (!same(resolved, mailbox)) {
      find(t, ri, "mailbox", where,
           ref_text(mailbox) + " differs from " + ref_text(resolved) + ", the reference of '" +
               name + "' in object.ct");
    }
    // This runs before the record's own row is added, otherwise each station would collide with
    // itself.
    for (const StationRow& s : stations) {
      if (same(s.mailbox, mailbox)) {
        find(t, ri, "mailbox", where,
             ref_text(mailbox) + " is the mailbox of " + s.where + " already");
      }
    }
    // The row is kept even when the record had findings, and it carries the header's destination,
    // which is the same for each station of the table.
    stations.push_back({mailbox, dest, name, where, get_le16(rec + 70)});
    // Names and offsets are parallel arrays, so a field added to one needs its offset at the same
    // position in the other.
    for (std::size_t i = 0; i < std::size(STATION_TAG_FIELDS); ++i) {
      const TagRef ref = ref_at(rec + STATION_TAG_OFFSETS[i]);
      if (not_configured(ref)) continue;
      // control_kind names the tag in its texts, so a reference that no tag holds is reported here
      // and goes no further.
      if (holder(ref) == nullptr) {
        find(t, ri, STATION_TAG_FIELDS[i], where, ref_text(ref) + " is not a tag of object.ct");
        continue;
      }
      control_kind(t, ri, where, i, ref);
    }
    const TagRef write_trigger = ref_at(rec + 58);
    // The trigger matters only while block writes are enabled. It has to be set, lie in table 0
    // and belong to a tag; 1:0 fails on the table number.
    if (get_le16(rec + 66) != 0 && (not_configured(write_trigger) || write_trigger.table != 0 ||
                                    holder(write_trigger) == nullptr)) {
      find(t, ri, "write_trigger", where,
           "write_enabled is set but the trigger is not a digital tag (the task gives "
           "NO_BWTRIGGER and no block write)");
    }
    const uint16_t write_mode = get_le16(rec + 64);
    if (write_mode > 2) {
      find(t, ri, "write_mode", where,
           std::to_string(write_mode) +
               " is not a write mode: 0 none, 1 typed where possible, "
               "2 block format (the task takes anything above 2 as 2)");
    }
    const uint16_t addressing = get_le16(rec + 70);
    if (addressing > 1) {
      find(t, ri, "addressing", where,
           std::to_string(addressing) +
               " is not an addressing: 0 addresses from the peer's "
               "start, 1 absolute (the task takes anything but 1 as 0)");
    }
  }
}

// The rule is chosen by parts of the field's name: "_hold", "_sync", or "_ready" and status_tag.
// The two triggers match none of them and pass without a finding here, so a renamed or new field
// has to keep these endings to be checked.
void Checker::control_kind(int t, int r, const std::string& where, std::size_t field, TagRef ref) {
  const std::string name = STATION_TAG_FIELDS[field];
  const bool hold = name.find("_hold") != std::string::npos;
  const bool sync = name.find("_sync") != std::string::npos;
  const bool numeric = name == "status_tag" || name.find("_ready") != std::string::npos;
  if (hold && ref.table != TAG_DIGITAL) {
    find(t, r, name, where,
         tag_text(ref) +
             " is not a digital tag: the task watches a hold tag only when it is "
             "digital, so this one never holds anything");
  } else if (sync && ref.table != TAG_DIGITAL && ref.table != TAG_ANALOG) {
    find(t, r, name, where,
         tag_text(ref) +
             " is neither digital nor analog: the task watches a sync tag only of "
             "those kinds, so this one never paces anything");
  } else if (numeric && ref.table > TAG_LONG) {
    find(t, r, name, where,
         tag_text(ref) + " cannot take a number (" + (ref.table == 5 ? "a mailbox" : "?") +
             "): give a digital, analog, real or long tag");
  } else if (numeric && ref.table == TAG_MESSAGE) {
    find(t, r, name, where,
         tag_text(ref) +
             " is a message tag: the task writes a number into it; give an "
             "analog or long tag");
  }
}

const PeerGeometry* Checker::peer_of(const StationRow& s) const {
  // The first peer with the station's destination mailbox wins. The pointer leads into the check's
  // input and is good only as long as that list stays unchanged.
  for (const PeerGeometry& p : in.peers) {
    if (same(p.mailbox, s.dest)) return &p;
  }
  return nullptr;
}

}  // namespace sb::ct_checker
