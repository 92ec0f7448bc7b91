#pragma once

// quillet-cli: the console's commands from a shell, for scripts, production lines that
// update several units at once, and test rigs.
namespace cli {

int run(int argc, char* argv[]);

} // namespace cli
