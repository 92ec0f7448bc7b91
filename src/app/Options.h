#pragma once

class QCommandLineParser;

namespace app {

// The program's name and version, as --version prints them and the desktop knows them.
void nameApplication();

// The options quillet takes, with the text --help prints for each.
void describeOptions(QCommandLineParser& parser);

// --help and --version only print their text, so they are answered before the window
// system is reached: they work without a display, and with no platform plugin. Prints and
// ends the program (exit code 0) when one of them is given; returns otherwise.
void answerTextOptions(int argc, char* argv[]);

} // namespace app
