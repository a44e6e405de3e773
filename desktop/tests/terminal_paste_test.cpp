#include "platform/linux/terminal_paste.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/process_facts.hpp"
#include "support.hpp"

namespace orvane::platform::linux_backend {
namespace {

constexpr auto CLIPBOARD = Selection::Clipboard;
constexpr auto PRIMARY = Selection::Primary;

ProcessFacts terminal(std::string executable) {
  return {std::move(executable), true};
}
ProcessFacts other_program(std::string executable) {
  return {std::move(executable), false};
}

TEST(TerminalPaste, TheKeysAndSelectionsOfAWindowsProgram) {
  struct Case {
    WindowProgram program;
    PasteKeys keys;
    std::vector<Selection> selections;
  };
  const Case cases[] = {
      {{"xterm", "XTerm", terminal("xterm")}, PasteKeys::ShiftInsert, {PRIMARY}},
      {{"xfce4-terminal", "Xfce4-terminal", terminal("xfce4-terminal")},
       PasteKeys::ControlShiftV,
       {CLIPBOARD}},
      {{"konsole", "konsole", terminal("konsole")}, PasteKeys::ControlShiftV, {CLIPBOARD}},
      {{"termit", "Termit", terminal("termit")}, PasteKeys::ShiftInsert, {CLIPBOARD}},
      // The user chose the class (xterm -class), or gave it another terminal's: the executable
      // tells.
      {{"foo", "Foo", terminal("xterm")}, PasteKeys::ShiftInsert, {PRIMARY}},
      {{"xfce4-terminal", "Xfce4-terminal", terminal("xterm")}, PasteKeys::ShiftInsert, {PRIMARY}},
      {{"", "", terminal("st")}, PasteKeys::ControlShiftV, {CLIPBOARD}},
      // An interpreter runs the terminal: the class tells.
      {{"terminator", "Terminator", terminal("python3.11")}, PasteKeys::ControlShiftV, {CLIPBOARD}},
      // A terminal nobody knows: the key nearly every terminal binds, from both selections.
      {{"foo", "Foo", terminal("footerm")}, PasteKeys::ShiftInsert, {CLIPBOARD, PRIMARY}},
      {{"emacs", "Emacs", terminal("emacs")}, PasteKeys::ShiftInsert, {CLIPBOARD, PRIMARY}},
      // On another machine only the class can tell.
      {{"xterm", "XTerm", std::nullopt}, PasteKeys::ShiftInsert, {PRIMARY}},
      {{"work", "XTerm", std::nullopt}, PasteKeys::ShiftInsert, {PRIMARY}},
      {{"kitty", "", std::nullopt}, PasteKeys::ControlShiftV, {CLIPBOARD}},
      {{"foo", "Foo", std::nullopt}, PasteKeys::ControlV, {CLIPBOARD}},
      // Everything else, also a program started from a terminal, keeps Ctrl+V.
      {{"chromium", "Chromium", other_program("chromium")}, PasteKeys::ControlV, {CLIPBOARD}},
      {{"mousepad", "Mousepad", other_program("mousepad")}, PasteKeys::ControlV, {CLIPBOARD}},
      // Names that merely contain a terminal's are other programs.
      {{"xterm-settings", "XTermSettings", other_program("xterm-settings")},
       PasteKeys::ControlV,
       {CLIPBOARD}},
      {{"", "", std::nullopt}, PasteKeys::ControlV, {CLIPBOARD}},
  };
  for (const Case& c : cases) {
    const std::string executable = c.program.process ? c.program.process->executable : "-";
    SCOPED_TRACE(c.program.instance + " " + c.program.class_name + " " + executable);
    const PasteTarget target = paste_target_for(c.program);
    EXPECT_EQ(target.keys, c.keys);
    EXPECT_EQ(target.selections, c.selections);
  }
}

TEST(TerminalPaste, TheLogNamesTheClassAndTheProgram) {
  EXPECT_EQ(paste_target_for({"xterm", "XTerm", terminal("xterm")}),
            (PasteTarget{PasteKeys::ShiftInsert, {PRIMARY}, "XTerm", "xterm"}));
  EXPECT_EQ(paste_target_for({"kitty", "", std::nullopt}),
            (PasteTarget{PasteKeys::ControlShiftV, {CLIPBOARD}, "kitty", ""}));
}

// A process directory as the kernel lays it out: exe and every fd/N are symbolic links.
class ProcessFactsTest : public ::testing::Test {
 protected:
  std::filesystem::path process(pid_t pid, const std::string& exe,
                                const std::vector<std::string>& fds) {
    const auto dir = proc_.path() / std::to_string(pid);
    std::filesystem::create_directories(dir / "fd");
    std::filesystem::create_symlink(exe, dir / "exe");
    for (std::size_t n = 0; n < fds.size(); ++n) {
      std::filesystem::create_symlink(fds[n], dir / "fd" / std::to_string(n));
    }
    return proc_.path();
  }

  orvane::testing::TempDir proc_;
};

TEST_F(ProcessFactsTest, TheExecutableAndAPseudoTerminalsMasterSide) {
  struct Case {
    const char* name;
    std::string exe;
    std::vector<std::string> fds;
    ProcessFacts facts;
  };
  const Case cases[] = {
      {"a terminal", "/usr/bin/xterm", {"/dev/null", "socket:[123]", "/dev/ptmx"}, {"xterm", true}},
      {"devpts mounted on its own", "/usr/bin/kitty", {"/dev/pts/ptmx"}, {"kitty", true}},
      {"replaced while it runs", "/usr/bin/urxvt (deleted)", {"/dev/ptmx"}, {"urxvt", true}},
      // Started from a terminal: its standard streams are the terminal's other side.
      {"a program started from a terminal",
       "/usr/bin/mousepad",
       {"/dev/pts/3", "/dev/pts/3", "/dev/pts/3"},
       {"mousepad", false}},
      {"no files open", "/usr/bin/true", {}, {"true", false}},
  };
  pid_t pid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(process_facts(pid, process(pid, c.exe, c.fds)), c.facts);
    ++pid;
  }
}

TEST_F(ProcessFactsTest, NothingOfAProcessThatIsGoneOrNotOurs) {
  EXPECT_EQ(process_facts(4242, proc_.path()), std::nullopt);  // no such process
  EXPECT_EQ(process_facts(0, proc_.path()), std::nullopt);
  // Another user's: its exe cannot be read.
  std::filesystem::create_directories(proc_.path() / "7" / "fd");
  EXPECT_EQ(process_facts(7, proc_.path()), std::nullopt);
}

// What the kernel shows of this test once it opens a pseudo-terminal's master side.
TEST_F(ProcessFactsTest, ThisProcessWithAPseudoTerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  const auto facts = process_facts(getpid());
  close(master);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->executable, std::filesystem::read_symlink("/proc/self/exe").filename());
  EXPECT_TRUE(facts->holds_pty_master);
}

}  // namespace
}  // namespace orvane::platform::linux_backend
