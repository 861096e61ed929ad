// Setting the kernel stand-in up for an application folder, before the task starts.
//
// define_app_tags defines every tag that APPDIR/ct/object.ct names, at the reference the
// object table gives, so that the kernel and the task's files always agree: the kind is the
// reference's table (5 a mailbox), the element count the product of the dimensions, a message
// tag's capacity the description's (APPDIR/app.toml) or 80. Initial values come from the
// description. The task's own status and message tags are the description's [task]
// status_tag and message_tag when it names them, else new tags defined after everything
// object.ct gives (the next free references of their tables), so that they never take one of
// its references. A folder without app.toml runs on object.ct alone; one without either gets
// only the task's two tags (the task then stops on its configuration, as it would). A folder
// that does not exist, and one with app.toml but without the object table that ctbuild writes
// from it, are errors that name what is missing and what makes it.
//
// fit_kernel_path gives a path that fits a 64-byte field of the kernel block (63 characters):
// the path itself, else its form relative to the working directory; or an error. A cut path
// would name another folder, so the host never hands one over.
#pragma once

#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "tools/app_description.h"

namespace sb::sim {

inline constexpr std::size_t KERNEL_PATH_MAX = 63;

// 0 with the path in *fitted, or -1 with a one-line reason in *error (`what` names the path:
// "the application directory").
int fit_kernel_path(const std::string& path, const std::string& working_dir, const char* what,
                    std::string* fitted, std::string* error);

struct DefinedTag {
  std::string name;
  std::string dims;  // as object.ct gives them ("[10][4]")
  int kind;
  TagRef ref;
  uint32_t elements;
};

struct AppTags {
  std::vector<DefinedTag> tags;  // object.ct's tags, in object-table order
  TagRef status_tag{};
  TagRef message_tag{};
  bool described = false;      // app.toml was read
  AppDescription description;  // when described
};

// Names of the task's own tags when the description names none.
inline constexpr char STATUS_TAG_NAME[] = "TAGRELAY_STATUS";
inline constexpr char MESSAGE_TAG_NAME[] = "TAGRELAY_MESSAGE";
inline constexpr uint16_t MESSAGE_TAG_CAPACITY = 160;

// The written name of element `offset` of tag `name` with object dims `dims` ("[10][20]"):
// "AI[9][19]" for offset 199; the name itself for a tag that is not an array.
std::string element_written_name(const std::string& name, const std::string& dims,
                                 uint32_t offset);

// Element `step` after the one `written` names ("LEVEL[3]", step 2: LEVEL[5]), with its name
// for a report. False when the name is no defined tag or the element passes the array.
bool app_tag_element(const AppTags& tags, const std::string& written, uint32_t step, TagRef* ref,
                     std::string* name);

// On an empty kernel (after mvk_reset). 0, or -1 with a one-line reason in *error.
int define_app_tags(const std::string& app_dir, AppTags* out, std::string* error);

}  // namespace sb::sim
