// The check a person runs before starting the task: does a tagrelay.ct agree with its
// object.ct and catalogue? Both files are read through the task's own reader, and names are
// looked up the way the task looks them up (the object table's key search, then the array
// offset of the subscript), so that a passing check means the task will find the same tags.
//
// Findings, one line each, naming the table, the record and the field:
//   file        the file cannot be read, fewer than 3 tables, a table of the wrong shape
//   task table  own_mailbox not a mailbox of object.ct
//   station     dest_mailbox / mailbox not a mailbox; the record's name not resolving to its
//               mailbox; two stations on one mailbox; a configured tag field that object.ct
//               does not know; an enabled block write whose trigger is not digital
//   item table  its station not among the stations before it (the task skips the table)
//   item        tag_name not resolving to tag; dims differing from object.ct's; an array run
//               passing its array's end (or an element beyond it); a conversion outside 1..31;
//               TIMn whose layout the catalogue lacks; with an element size, the block's items
//               not fitting one 4112-byte data block
// A tag field holding TAG_NOT_CONFIGURED (0xFFFF:0xFFFF), or 0:0 where object.ct has no tag,
// is "not configured" and no finding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sb {

struct CtCheckInput {
  std::string object_path;  // native path of ct/object.ct
  std::string config_path;  // native path of <domain>/ct/tagrelay.ct
  // Byte length of each TIMn layout as the catalogue gives it; 0 or less: no such layout.
  int layout_bytes[10] = {};
  int element_size = -1;  // bytes per element of every station's peer (0: bits); -1: not checked
};

// The findings, empty when the files agree.
std::vector<std::string> ct_check(const CtCheckInput& input);

// The catalogue's layouts for an application folder: loads the catalogue as the task does
// (master, tagrelay, APPDIR/msg/TAGRELAY.txt; MVPATH defaults to APPDIR) and fills
// input->layout_bytes.
void load_catalogue_layouts(const std::string& app_dir, CtCheckInput* input);

}  // namespace sb
