// The handler of every command call of the pages: the table of the program's commands, where
// each runs, and how its answer reaches the page.
#pragma once

#include <span>
#include <string_view>

#include "commands/args.hpp"
#include "platform/page_host.hpp"

namespace orvane {
class App;
}

namespace orvane::commands {

// Main: inline on the main thread (local work only). Runtime: a detached task on the
// asynchronous runtime's blocking pool (each calls the service), which answers when it finishes.
enum class RunsOn { Main, Runtime };

using CommandBody = Answer (*)(App& app, const CommandArgs& args);

struct Command {
  std::string_view name;  // matched exactly, case included
  RunsOn runs_on;
  CommandBody body;
};

// Every command the pages can call.
std::span<const Command> command_table();

// Runs or starts the named command and arranges its one answer; false when the table has no
// such command, which the page host answers with its not-found error. Main thread.
bool dispatch_command(App& app, platform::CommandCall& call);

}  // namespace orvane::commands
