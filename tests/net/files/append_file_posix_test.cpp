// A file replaced beneath a folder in one step: what a reader finds is the
// old file or the new one, and a link planted at its name is replaced, its
// target left alone. POSIX: symbolic links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "caster/recording/scratch_folder.h"
#include "net/files/append_file.h"

namespace corvanel::testing {
namespace {

namespace fs = std::filesystem;

TEST(ReplaceFileBeneath, WritesAFreshFileOverWhateverStoodAtItsName) {
  struct Case {
    const char* name;
    // Makes what stands at folder/state before the write; the folder the
    // caller names.
    std::function<fs::path(const fs::path& scratch)> before;
  };
  const Case cases[] = {
      {"nothing yet", [](const fs::path& scratch) { return scratch / "dir"; }},
      {"an older file",
       [](const fs::path& scratch) {
         std::ofstream(scratch / "dir" / "state") << "older";
         return scratch / "dir";
       }},
      {"a link to a file outside",
       [](const fs::path& scratch) {
         fs::create_symlink(scratch / "outside", scratch / "dir" / "state");
         return scratch / "dir";
       }},
      {"a left-over new file, a link",
       [](const fs::path& scratch) {
         fs::create_symlink(scratch / "outside", scratch / "dir" / "state.new");
         return scratch / "dir";
       }},
      {"the folder itself a link",
       [](const fs::path& scratch) {
         fs::create_symlink(scratch / "dir", scratch / "linked");
         return scratch / "linked";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    fs::create_directories(scratch.path() / "dir");
    std::ofstream(scratch.path() / "outside") << "kept";
    const fs::path folder = c.before(scratch.path());
    std::string error;
    ASSERT_TRUE(replaceFileBeneath(folder.string(), "state", "fresh", error)) << error;
    const fs::path written = scratch.path() / "dir" / "state";
    EXPECT_FALSE(fs::is_symlink(written));
    EXPECT_EQ(fileBytes(written), "fresh");
    EXPECT_EQ(fileBytes(scratch.path() / "outside"), "kept");
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.path() / "dir" / "state.new")));
  }
}

TEST(ReplaceFileBeneath, NamesThePathThatFailed) {
  ScratchFolder scratch;
  std::string error;
  EXPECT_FALSE(replaceFileBeneath((scratch.path() / "missing").string(), "state", "x", error));
  EXPECT_EQ(error.rfind((scratch.path() / "missing").string() + ": ", 0), 0u) << error;
}

}  // namespace
}  // namespace corvanel::testing
