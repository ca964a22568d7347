// The single-instance lock's three answers, and the runtime folder it prefers.
#include "integration/instance_lock.hpp"
#include "core/common.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zuno {
namespace {

namespace fs = std::filesystem;

// Creates the folder and replaces its permissions with exactly perms, owner rwx only by default.
fs::path private_folder(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(path);
    fs::permissions(path, perms, fs::perm_options::replace);
    return path;
}

// Only an absolute, existing directory that is not open to group or others is returned; every
// other input gives an empty path.
TEST(RuntimeFolder, OnlyAPrivateFolderOfThisUser) {
    test::TempDir dir;
    const fs::path good = private_folder(dir / "good");
    const fs::path open = private_folder(
        dir / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path foreign = private_folder(dir / "foreign");
    // Giving a folder to another uid succeeds only as root, so the assertion checks that the
    // result matches root, and the foreign case runs only there.
    ASSERT_EQ(::chown(foreign.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0, ::geteuid() == 0)
        << "only root can give a folder away";
    test::write_file(dir / "file", "x");
    struct Case {
        const char* what;
        std::string value;
        bool set;
        fs::path expected;
    } cases[] = {
        {"unset", "", false, {}},
        {"empty", "", true, {}},
        {"relative", "run/user", true, {}},
        {"missing", (dir / "missing").string(), true, {}},
        {"a file", (dir / "file").string(), true, {}},
        {"open to others", open.string(), true, {}},
        {"private", good.string(), true, good},
    };
    // An unset variable is passed as nullptr, while an empty one is passed as "".
    for (const auto& c : cases) EXPECT_EQ(usable_runtime_dir(c.set ? c.value.c_str() : nullptr), c.expected) << c.what;
    if (::geteuid() == 0) {
        EXPECT_EQ(usable_runtime_dir(foreign.c_str()), fs::path()) << "another user's folder";
    }
}

TEST(InstanceLock, FirstAnotherRunningOrCannotTell) {
    test::TempHome home;
    const fs::path runtime = private_folder(home.root() / "run");
    test::write_file(home.root() / "file", "x");
    // A path under a regular file cannot be opened, so locking there always fails.
    const fs::path unwritable = home.root() / "file" / "qoxa";  // its parent is a file
    const fs::path data = home.data_dir();
    const std::string name = "qoxa-test-lock";

    // The first takes the lock wherever it can; a folder it cannot use is
    // reported but does not stop it.
    InstanceLock first;
    // The lock file is name plus ".lock". The failing folder is recorded in error() with the
    // reason after ": ", yet the role is still first.
    EXPECT_EQ(first.acquire_in({runtime, unwritable}, name), InstanceRole::first);
    EXPECT_NE(first.error().find("cannot open '" + (unwritable / (name + ".lock")).string() + "': "), std::string::npos)
        << first.error();
    EXPECT_TRUE(instance_lock_held(runtime, name));

    InstanceLock second;
    // The runtime folder is already held by first, so the answer is another_running and no lock is
    // left in data.
    EXPECT_EQ(second.acquire_in({runtime, data}, name), InstanceRole::another_running);
    EXPECT_TRUE(second.another_running());
    EXPECT_FALSE(instance_lock_held(data, name)) << "a second start keeps nothing";
    // A failing folder earlier in the list does not hide a lock held in a later one.
    EXPECT_EQ(second.acquire_in({unwritable, runtime}, name), InstanceRole::another_running);
    // With no folder usable, the answer is unknown, which is neither first nor another_running.
    EXPECT_EQ(second.acquire_in({unwritable}, name), InstanceRole::unknown);
    EXPECT_FALSE(second.another_running());
    EXPECT_FALSE(second.error().empty());
    // The single-folder bool form answers true for a folder it cannot open, and false (below) when
    // another start holds the lock.
    EXPECT_TRUE(second.acquire(unwritable, name)) << "the one-folder form keeps its old answer";

    // Both folders once the first is gone; a start that sees only one of
    // them finds it held.
    first.release();
    InstanceLock both;
    // After release, every folder is locked and no error is recorded.
    EXPECT_EQ(both.acquire_in({runtime, data}, name), InstanceRole::first);
    EXPECT_EQ(both.error(), "");
    InstanceLock data_only;
    // data is now held by both, so a start that sees only data finds another running.
    EXPECT_EQ(data_only.acquire_in({data}, name), InstanceRole::another_running);
    EXPECT_FALSE(data_only.acquire(data, name));
}

TEST(InstanceLock, TheRuntimeFolderComesFirstWhenThereIsOne) {
    test::TempHome home;
    // With no runtime folder, only the data folder is used.
    EXPECT_EQ(instance_folders(), std::vector<fs::path>{DATA_DIR()});
    const fs::path runtime = private_folder(home.root() / "run");
    set_runtime_dir(runtime);
    // The runtime folder is listed first, and instance_folder returns that first entry.
    EXPECT_EQ(instance_folders(), (std::vector<fs::path>{runtime, DATA_DIR()}));
    EXPECT_EQ(instance_folder(), runtime);

    InstanceLock lock;
    EXPECT_EQ(lock.acquire("qoxa-test-order"), InstanceRole::first);
    EXPECT_TRUE(instance_lock_held("qoxa-test-order"));
    // Clears the runtime folder so later tests see only the data folder.
    set_runtime_dir({});
}

}  // namespace
}  // namespace zuno
