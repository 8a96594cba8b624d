// SPDX-License-Identifier: Apache-2.0
// zelvo: the tray application, or with a sub-command its diagnostic command line.
#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/listen_command.h"
#include "cli/matching_commands.h"
#include "ui/gui/zelvo_app.h"

namespace {

// Starts the tray application when run without arguments and otherwise dispatches on the first
// one. A single table of sub-commands drives the dispatch, the help listing and the names shown in
// the error message, so a new row appears in all three. The table is searched before the help and
// version flags. A command receives the standard streams, and its result becomes the exit status.
struct Command {
    std::string_view name;
    zelvo::cli::CommandFunction run;
    std::string_view summary;
};

// Each sub-command reads its arguments and streams and returns the exit status.
const std::vector<Command> kCommands = {
    {"match", zelvo::cli::matchCommand, "whether a sentence calls one of the phrases (JSON)"},
    {"hints", zelvo::cli::hintsCommand, "the forms of the phrases the recogniser is told to expect"},
    {"gate", zelvo::cli::gateCommand, "the calls a stream of recognition results gives"},
    {"listen", zelvo::cli::listenCommand, "listen to the microphone or a sound file and print each call"},
};

// Joins the names in table order with single spaces: "match hints gate listen".
std::string commandList() {
    std::string list;
    for (const auto& c : kCommands) {
        list += list.empty() ? "" : " ";
        list += c.name;
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return zelvo::ui::runZelvoApp(argc, argv);
    }
    const std::string_view name = argv[1];
    for (const auto& c : kCommands) {
        if (c.name == name) {
            // Leaves out the program and command names: "zelvo match a b" passes {a, b}, and
            // "zelvo match" an empty vector.
            const std::vector<std::string> args(argv + 2, argv + argc);
            return c.run(args, std::cin, std::cout, std::cerr);
        }
    }
    // Answered before anything touches a display, so both work over ssh and in scripts.
    if (name == "--help" || name == "-h") {
        std::cout << "usage: zelvo                        the tray app\n"
                     "       zelvo <command> [options]   commands: "
                  << commandList() << "\n\ncommands:\n";
        for (const auto& c : kCommands) {
            // Summaries line up at 8 columns, with at least two spaces after a longer name, so the
            // subtraction below cannot wrap around: "hints" gets 3 spaces, "listen" 2.
            const std::size_t width = std::max<std::size_t>(c.name.size() + 2, 8);
            std::cout << "  " << c.name << std::string(width - c.name.size(), ' ') << c.summary << '\n';
        }
        std::cout << "\n'zelvo <command> --help' describes a command's options; 'zelvo --version' prints the "
                     "version.\n";
        return 0;
    }
    if (name == "--version" || name == "-V") {
        std::cout << "zelvo " << ZELVO_VERSION << '\n';
        return 0;
    }
    // Goes to stderr with a non-zero status, so a script reading stdout gets no text it could
    // mistake for a result.
    std::cerr << "zelvo: unknown command '" << name << "' (commands: " << commandList()
              << "; without one, zelvo starts the tray app)\n";
    return 2;
}
