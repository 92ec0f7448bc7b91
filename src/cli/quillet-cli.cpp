// quillet-cli: reads devices, selects their firmware version and downloads firmware to one
// or several at once, from a shell.

#include "Cli.h"

int main(int argc, char* argv[])
{
    return cli::run(argc, argv);
}
