// The password store on the keyring road: a private session bus with the desktop's keyring
// daemon on it, started unlocked by the tests themselves, in a home of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <thread>

#include "../lib/fake_shell.hpp"
#include "../settings/credential_files.hpp"
#include "../settings/support.hpp"
#include "settings/credentials.hpp"
#include "settings/wipe.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

// The bus and the keyring for the whole test program; the keyring daemon ends with its bus.
class KeyringSession : public ::testing::Environment {
 public:
  // The order matters: the folders and variables must be in place before the two daemons start,
  // because they inherit them, and the keyring daemon needs the bus address to find its bus.
  void SetUp() override {
    for (const char* sub : {"home", "data", "config", "runtime"}) fs::create_directories(top_.path / sub);
    // The runtime folder is meant to be open to its owner only.
    fs::permissions(top_.path / "runtime", fs::perms::owner_all);
    ::setenv("HOME", (top_.path / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (top_.path / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (top_.path / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (top_.path / "runtime").c_str(), 1);
    // With --fork the daemon goes to the background once it has printed its address and process
    // id, one line each, so pclose does not wait for the bus to end.
    std::FILE* p = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    ASSERT_TRUE(p);
    char address[512] = {0}, pid[32] = {0};
    bool read = std::fgets(address, sizeof address, p) && std::fgets(pid, sizeof pid, p);
    ::pclose(p);
    // Checked after pclose, so the pipe is closed on a failed read too.
    ASSERT_TRUE(read) << "dbus-daemon gave no address";
    // fgets keeps the newline, which would otherwise become part of the address.
    address[std::strcspn(address, "\n")] = 0;
    bus_pid_ = std::atoi(pid);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    // The password comes in on standard input, which lets the keyring be unlocked without a
    // prompt.
    ASSERT_EQ(std::system("printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null"), 0);
    // The daemon may need a moment to appear on the bus: ask every 100 ms, for up to a minute.
    for (int i = 0; i < 600 && !settings::secret_service_answers(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(settings::secret_service_answers()) << "the keyring daemon did not come on the bus";
  }
  void TearDown() override {
    // The check matters: kill with -1 would signal every process it may reach, and 0 the test's
    // own process group. bus_pid_ is still -1 when SetUp stopped before reading it.
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }

 private:
  TempDir top_;
  pid_t bus_pid_ = -1;
};

// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// owns the object and deletes it.
const auto* const kSession = ::testing::AddGlobalTestEnvironment(new KeyringSession);

// What any client of the keyring finds under the store's schema and the id.
std::optional<std::string> in_keyring(const std::string& id) {
  // The schema's name and attribute have to equal the ones the store writes with, or the lookup
  // finds nothing.
  static const SecretSchema schema = {"org.brimble.desktop.Password",
                                      SECRET_SCHEMA_NONE,
                                      {{"profile-id", SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* err = nullptr;
  gchar* pw = secret_password_lookup_sync(&schema, nullptr, &err, "profile-id", id.c_str(), nullptr);
  // The message is only evaluated when the check fails, that is when err is set.
  EXPECT_EQ(err, nullptr) << err->message;
  if (!pw) return std::nullopt;
  // Copied first, because the library's buffer must be given back with its own free function.
  std::string out(pw);
  secret_password_free(pw);
  return out;
}

class Keyring : public ::testing::Test {
 protected:
  // Fixed host and user names, since the tests seal files with old_key("host-a", "alice") and the
  // store must arrive at the same key.
  EnvVar host{"HOSTNAME", "host-a"};
  EnvVar user{"USER", "alice"};
  EnvVar computer{"COMPUTERNAME", std::nullopt};
  EnvVar username{"USERNAME", std::nullopt};
  TempDir d;
  // Built from d.path, so it has to stay declared after d.
  settings::CredentialPlace place{d.path / "data", d.path / "config" / "credentials.key"};

  void SetUp() override {
    fs::create_directories(place.data_dir);
    ASSERT_TRUE(settings::secret_service_answers());
  }
  // The folders are new for each test but the keyring is shared by the whole program; without
  // this, p1 from one test would turn up in the next.
  void TearDown() override { (void)settings::forget_credentials(std::nullopt); }
  fs::path enc() const { return place.data_dir / "credentials.enc"; }
  // A failed read fails the test, while a password that is simply not there comes back as nullopt.
  std::optional<std::string> get(const std::string& id) {
    auto r = settings::get_password(place, id);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
};

TEST_F(Keyring, PasswordsLiveInTheKeyringAlone) {
  EXPECT_EQ(get("p1"), std::nullopt);
  ASSERT_TRUE(settings::store_password(place, "p1", "pw1"));
  // An empty password is a stored one: it must come back as "" and not as nullopt.
  ASSERT_TRUE(settings::store_password(place, "p2", ""));
  ASSERT_TRUE(settings::store_password(place, "p1", "new \"one\" é"));
  EXPECT_EQ(get("p1"), "new \"one\" é");
  EXPECT_EQ(get("p2"), "");
  EXPECT_EQ(in_keyring("p1"), "new \"one\" é");
  // Nothing in the data folder, no key made.
  EXPECT_TRUE(fs::is_empty(place.data_dir));
  EXPECT_FALSE(on_disk(place.key_file));

  ASSERT_TRUE(settings::delete_password(place, "p1"));
  EXPECT_EQ(get("p1"), std::nullopt);
  EXPECT_EQ(in_keyring("p1"), std::nullopt);
  EXPECT_EQ(get("p2"), "");
  ASSERT_TRUE(settings::delete_password(place, "p1"));  // none there: fine
}

// Each row leaves the same two passwords in a file of another kind. p1 is stored anew before
// anything is read, so the file's "old" must not replace "newer", while p2 is known only from the
// file and has to come over. The file is gone afterwards.
TEST_F(Keyring, FileStoresMoveIntoTheKeyringOnce) {
  const std::string file_key(32, '\x5a');
  struct Case {
    std::string name, file, content;
  } cases[] = {
      {"under the key file", "credentials.enc", seal(R"({"p1":"old","p2":"two"})", file_key)},
      {"under the earlier versions' key", "credentials.enc", seal(R"({"p1":"old","p2":"two"})", old_key("host-a", "alice"))},
      {"plain", "credentials.json", R"({"p1":"old","p2":"two"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written for every row, so the other two kinds of file are also met with a key file that does
    // not belong to them.
    write_file(place.key_file, file_key);
    write_file(place.data_dir / c.file, c.content);
    ASSERT_TRUE(settings::store_password(place, "p1", "newer"));  // what the keyring holds wins
    EXPECT_EQ(get("p2"), "two");
    EXPECT_EQ(get("p1"), "newer");
    EXPECT_EQ(in_keyring("p2"), "two");
    EXPECT_TRUE(fs::is_empty(place.data_dir));
    (void)settings::forget_credentials(std::nullopt);
  }
}

// Three passwords in a store that does not open (the earlier versions' key, another user
// name): it is reported, nothing is written over it, and once the key is back all three come over.
TEST_F(Keyring, AnUnreadableFileStaysUntilItOpens) {
  const std::string bytes = seal(R"({"p1":"pw1","p2":"pw2","p3":"pw3"})", old_key("host-a", "alice"));
  write_file(enc(), bytes);
  // Another user name gives another key, so the file no longer opens.
  user.set("mallory");
  auto r = settings::get_password(place, "p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Stored passwords could not be read: ", 0), 0u) << r.error();
  // While the file stays closed, deleting and storing still succeed, and p4 can be read because
  // the keyring itself has it. The file is left byte for byte, so p2 comes back from it further
  // down.
  ASSERT_TRUE(settings::delete_password(place, "p2"));
  ASSERT_TRUE(settings::store_password(place, "p4", "pw4"));
  EXPECT_EQ(get("p4"), "pw4");
  EXPECT_EQ(read_file(enc()), bytes);

  user.set("alice");
  // The expected value is built from the id's digit: "p3" gives "pw3".
  for (const char* id : {"p1", "p2", "p3", "p4"}) EXPECT_EQ(get(id), std::string("pw") + id[1]) << id;
  EXPECT_TRUE(fs::is_empty(place.data_dir));
}

TEST_F(Keyring, TheWipeTakesThePasswordsAndTheKeyFile) {
  ASSERT_TRUE(settings::store_password(place, "p1", "pw1"));
  // Put there by hand, since storing in the keyring makes no key file.
  write_file(place.key_file, std::string(32, 'k'));
  FakeShell shell;
  shell.data_dir = place.data_dir;
  shell.config_dir = place.key_file.parent_path();
  char* buf = nullptr;
  std::size_t len = 0;
  // buf and len are only settled once the stream is flushed or closed, so they are read after
  // fclose; the buffer is then ours to free.
  std::FILE* diag = ::open_memstream(&buf, &len);
  settings::LocalWriteGate writes;  // the test's own: the process's gate stays open
  auto answer = settings::wipe_all_local_data(shell, {{}, diag, &writes});
  std::fclose(diag);
  EXPECT_TRUE(answer) << answer.error();
  // A wipe that succeeds writes no diagnostics.
  EXPECT_EQ(std::string(buf, len), "");
  std::free(buf);
  EXPECT_EQ(in_keyring("p1"), std::nullopt);
  EXPECT_FALSE(on_disk(place.key_file));
  EXPECT_EQ(shell.restarts, 1);
}

}  // namespace
