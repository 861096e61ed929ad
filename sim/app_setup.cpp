/*
 * Turns an application folder into kernel tags and translates between written element names and
 * tag references. define_app_tags checks the folder, reads the description, then defines each
 * object record in the kernel and records it in AppTags; the task's own two tags come last,
 * because new ones take references the object table left free. app_tag_element and
 * element_written_name work from the recorded names, dims and references, without a kernel call.
 * Failures of the setup and of the path fitting come back as -1 with the reason in *error.
 */
#include "sim/app_setup.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "config/ct_file.h"
#include "config/object_table.h"
#include "config/tag_name.h"
#include "platform/mvkernel/mvkernel_host.h"

namespace sb::sim {
namespace {

namespace fs = std::filesystem;

// Multiplies the numbers found in the dims text and takes every other character as a separator:
// "[3][2]" gives 6. Text without a digit leaves the starting 1, so a tag that is no array has one
// element.
uint32_t elements_of(const char* dims) {
  // 64 bits wide because a capped total of 65537 times a bound of six digits no longer fits 32.
  uint64_t total = 1;
  for (const char* p = dims; *p != 0;) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    uint64_t bound = 0;
    while (*p >= '0' && *p <= '9' && bound <= 65536)
      bound = bound * 10 + static_cast<uint64_t>(*p++ - '0');
    total = total * bound > 65536 ? 65537 : total * bound;  // anything above 65536 is refused
  }
  return static_cast<uint32_t>(total);
}

std::string ref_text(TagRef r) {
  return std::to_string(r.table) + ":" + std::to_string(r.index);
}

// Reads every 170-byte record of the object table. 0, 1 when there is no such file, -1 with
// the reason.
int read_objects(const std::string& path, std::vector<ObjectRecord>* out, std::string* error) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return 1;
  CtFile file{};
  const int rc = ct_open(&file, "", path.c_str());
  if (rc != CT_OK) {
    *error = path + ": cannot be read as a configuration table file (" + std::to_string(rc) + ")";
    return -1;
  }
  for (uint32_t t = 0; t < file.table_count; ++t) {
    // ct_read_index fills file.entry, which the size test and the record loop below depend on. The
    // size must be checked before any record is read, since the buffer below holds exactly one
    // object record.
    if (ct_read_index(&file, static_cast<uint16_t>(t)) != CT_OK ||
        file.entry.record_size != OBJECT_RECORD_SIZE) {
      *error = path + ": table " + std::to_string(t) + " is not a table of 170-byte object records";
      // Once ct_open has succeeded, each way out of this function closes the file.
      ct_close(&file);
      return -1;
    }
    for (uint32_t r = 0; r < file.entry.record_count; ++r) {
      unsigned char record[OBJECT_RECORD_SIZE];
      if (ct_read_record(&file, record, sizeof record, static_cast<uint16_t>(r)) != CT_OK) {
        *error = path + ": table " + std::to_string(t) + ", record " + std::to_string(r) +
                 " cannot be read";
        ct_close(&file);
        return -1;
      }
      out->push_back(object_record_decode(record));
    }
  }
  ct_close(&file);
  return 0;
}

}  // namespace

// A path within the limit is handed over as it stands, not normalised. A longer one is anchored at
// working_dir, not at the directory the process happens to be in, and then written relative to it.
// The work is on the text alone: the disk is not asked and symbolic links are not followed.
int fit_kernel_path(const std::string& path, const std::string& working_dir, const char* what,
                    std::string* fitted, std::string* error) {
  if (path.size() <= KERNEL_PATH_MAX) {
    *fitted = path;
    return 0;
  }
  std::error_code ec;
  const fs::path absolute =
      fs::path(path).is_absolute() ? fs::path(path) : fs::path(working_dir) / path;
  const std::string relative = fs::path(absolute)
                                   .lexically_normal()
                                   .lexically_relative(fs::path(working_dir).lexically_normal())
                                   .string();
  // Empty means that no relative form exists, such as between two Windows drives. The relative
  // form can also be longer than the path itself when it must climb with "..", so it is measured
  // again.
  if (!relative.empty() && relative.size() <= KERNEL_PATH_MAX) {
    *fitted = relative;
    return 0;
  }
  *error = std::string(what) + " '" + path + "' has " + std::to_string(path.size()) +
           " characters and no shorter form from the working directory; the task takes at most " +
           std::to_string(KERNEL_PATH_MAX) + ": run from nearer to it or give a shorter path";
  return -1;
}

std::string element_written_name(const std::string& name, const std::string& dims,
                                 uint32_t offset) {
  std::vector<uint32_t> bounds;
  for (const char* p = dims.c_str(); *p != 0;) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    uint32_t bound = 0;
    while (*p >= '0' && *p <= '9' && bound <= 65536) bound = bound * 10 + uint32_t(*p++ - '0');
    // A bound of 0 counts as 1, which keeps the modulo and the division below from dividing by
    // zero.
    bounds.push_back(bound == 0 ? 1 : bound);
  }
  if (bounds.empty()) return name;
  // The last subscript counts fastest: [i][j] of [n][m] is element i * m + j.
  std::vector<uint32_t> index(bounds.size());
  // Works from the last subscript to the first. Offset 199 in [10][20]: 199 % 20 = 19 and 199 / 20
  // = 9, then 9 % 10 = 9, giving [9][19]. An offset past the array would wrap to a wrong element
  // without notice, so callers check it first.
  for (std::size_t k = bounds.size(); k-- > 0;) {
    index[k] = offset % bounds[k];
    offset /= bounds[k];
  }
  std::string written = name;
  for (uint32_t i : index) written += "[" + std::to_string(i) + "]";
  return written;
}

// Splits the written name into a key and a subscript, finds the key among the defined tags and
// lets array_offset turn the subscript into an offset under that tag's dims. *ref and *name are
// written only when the result is true.
bool app_tag_element(const AppTags& tags, const std::string& written, uint32_t step, TagRef* ref,
                     std::string* name) {
  TagName* parsed = tag_name_new();
  if (parsed == nullptr) return false;
  const bool ok = tag_name_parse(parsed, written.c_str()) == TAG_NAME_OK;
  char key[TAG_NAME_MAX_KEY + 2] = {};
  if (ok) tag_name_compose(parsed, TAG_PARTS_KEY, key, TAG_NAME_MAX_KEY + 1);
  // Copied out because parsed is freed on the next line, before the subscript is used.
  const std::string subscript = parsed->subscript;
  tag_name_free(parsed);
  if (!ok) return false;
  for (const DefinedTag& t : tags.tags) {
    uint32_t offset = 0;
    if (t.name != key || array_offset(subscript.c_str(), t.dims.c_str(), &offset) != TAG_NAME_OK) {
      continue;
    }
    // Elements count from 0: in a tag of 10, offset 3 with step 6 reaches the last one, 9, and
    // step 7 is refused. Without this test the reference would run into the tag defined behind the
    // array.
    if (offset + step >= t.elements) return false;
    *ref = TagRef{t.ref.table, static_cast<uint16_t>(t.ref.index + offset + step)};
    *name = element_written_name(t.name, t.dims, offset + step);
    return true;
  }
  return false;
}

// The steps depend on their order: capacities must be known before a tag is defined, and the
// object table's references must be taken before new tags are placed. A failure in step 3 or 4
// leaves the tags defined so far in the kernel, so another attempt needs mvk_reset first.
int define_app_tags(const std::string& app_dir, AppTags* out, std::string* error) {
  *out = AppTags{};
  // 1. The folder itself: without it the task would stop on the first file it misses (its
  //    catalogue), far from the cause.
  std::error_code ec;
  if (!fs::is_directory(app_dir, ec)) {
    *error = "the application folder '" + one_line(app_dir) + "' " +
             (fs::exists(app_dir, ec) ? "is not a folder" : "does not exist");
    return -1;
  }
  // 2. The description, when there is one: capacities, initial values, the task's tags.
  const std::string description = (fs::path(app_dir) / "app.toml").string();
  if (fs::exists(description, ec)) {
    if (read_app_description_file(description, &out->description, error) != 0) return -1;
    out->described = true;
  }
  // A described folder whose object table was never built (or was removed) is named as such:
  // ctbuild writes it from the description. (A missing configuration file the task names itself.)
  const std::string object_path = (fs::path(app_dir) / "ct" / "object.ct").string();
  if (out->described && !fs::exists(object_path, ec)) {
    *error = one_line(object_path) + " is missing: 'ctbuild " + one_line(app_dir) +
             "' writes it from " + one_line(description);
    return -1;
  }
  // A folder with neither is no application at all (the task would stop on its catalogue).
  if (!out->described && !fs::exists(object_path, ec)) {
    *error = "'" + one_line(app_dir) + "' is no application folder: it has neither app.toml nor " +
             "ct/object.ct ('ctbuild --init " + one_line(app_dir) +
             "' makes a starter folder there; ctbuild APPDIR builds one that has an app.toml)";
    return -1;
  }
  // Holds pointers into out->description.tags, so that vector must not change while the map is in
  // use. If a name is described twice, the later description counts.
  std::map<std::string, const TagDescription*> described;
  for (const TagDescription& t : out->description.tags) described[t.name] = &t;

  // 3. Every tag of the object table, where it says.
  std::vector<ObjectRecord> objects;
  if (read_objects(object_path, &objects, error) < 0) return -1;
  for (const ObjectRecord& o : objects) {
    const int kind = o.tag_ref.table;
    const uint32_t elements = elements_of(o.dims);
    const auto it = described.find(o.key);
    const TagDescription* d = it == described.end() ? nullptr : it->second;
    // Only message tags have a capacity. A described capacity of 0 counts as not given and leads
    // to the default.
    const uint16_t capacity = kind != TAG_MESSAGE                ? 0
                              : d != nullptr && d->capacity != 0 ? d->capacity
                                                                 : DEFAULT_MESSAGE_CAPACITY;
    // The kind is tested first, so a table number beyond the mailboxes never reaches the kernel.
    if (kind > MAILBOX_TABLE ||
        mvk_define_tag_at(o.key, kind, elements, o.tag_ref, capacity) != 0) {
      *error = object_path + ": '" + o.key + "' at " + ref_text(o.tag_ref) + " with " +
               std::to_string(elements) +
               " elements cannot be defined (no such kind, a duplicate name or a reference taken)";
      return -1;
    }
    out->tags.push_back({o.key, o.dims, kind, o.tag_ref, elements});
    if (d == nullptr) continue;
    // One value for every element, or a list of one per element. The list was checked
    // against app.toml's dims; object.ct's may differ when the folder was not built from it:
    // elements past either end are left alone.
    for (uint32_t e = 0; e < elements; ++e) {
      // The elements of an array have consecutive indexes in one table, so element e lies e places
      // after the tag's own reference.
      const TagRef element{o.tag_ref.table, static_cast<uint16_t>(o.tag_ref.index + e)};
      if (d->initial_number) mvk_write_number(element, *d->initial_number);
      if (d->initial_text) mvk_write_text(element, *d->initial_text);
      if (e < d->initial_numbers.size()) mvk_write_number(element, d->initial_numbers[e]);
      if (e < d->initial_texts.size()) mvk_write_text(element, d->initial_texts[e]);
    }
  }

  // 4. The task's status and message tags.
  const AppDescription& app = out->description;
  // Pairs what the description says with the fallback for each of the two tags. A described name
  // must already be defined by step 3 and is only looked up; an empty one makes a new tag of one
  // element.
  const struct {
    const std::string& described;
    const char* name;
    int kind;
    uint16_t capacity;
    TagRef* ref;
  } own[] = {
      {app.status_tag, STATUS_TAG_NAME, TAG_ANALOG, 0, &out->status_tag},
      {app.message_tag, MESSAGE_TAG_NAME, TAG_MESSAGE, MESSAGE_TAG_CAPACITY, &out->message_tag}};
  for (const auto& tag : own) {
    if (!tag.described.empty()) {
      if (mvk_find_tag(tag.described.c_str(), tag.ref) != 0) {
        *error = description + ": task." + (tag.kind == TAG_ANALOG ? "status_tag" : "message_tag") +
                 ": '" + tag.described + "' is not in " + object_path;
        return -1;
      }
    } else if (mvk_define_tag(tag.name, tag.kind, 1, tag.ref, tag.capacity) != 0) {
      *error = std::string("the kernel stand-in refused the task's tag ") + tag.name +
               " (object.ct names a tag of that name, or its table is full)";
      return -1;
    }
  }
  return 0;
}

}  // namespace sb::sim
