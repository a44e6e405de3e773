// The commands on the signed-in account and its custom dictionary, kept by the service. Each
// makes its own client from the settings and token of the moment; all run on the runtime.
#pragma once

#include "commands/args.hpp"

namespace orvane {
class App;
}

namespace orvane::commands {

// Null while signed out (nothing is sent); a 401 signs the user out and answers null too.
Answer get_account(App& app, const CommandArgs& args);
Answer set_history_sync(App& app, const CommandArgs& args);
Answer get_dictionary(App& app, const CommandArgs& args);
// The term and replacements go to the service exactly as the page sent them.
Answer add_dictionary_entry(App& app, const CommandArgs& args);
Answer update_dictionary_entry(App& app, const CommandArgs& args);
Answer delete_dictionary_entry(App& app, const CommandArgs& args);

}  // namespace orvane::commands
