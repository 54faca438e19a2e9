// CommandLine: the arguments of the mediacapture tool, parsed into the
// request of one command, and the help and version texts. Pure functions of
// their inputs: no I/O, no state, callable from any thread.
#ifndef MEDIACAPTURE_TOOL_COMMAND_LINE_H
#define MEDIACAPTURE_TOOL_COMMAND_LINE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace android {
namespace tool {

enum class Command { None, Info, Frame, Clip, Play };

// How the tool reaches the capture service.
enum class ServiceMode {
    Auto,      // a running one if published, else one started for the run
    Existing,  // only a running one
    Embedded,  // always one started for the run
};

// What the output file's name asks the clip to be.
enum class ClipContainer { Mp4, Matroska, WebM };

struct Options {
    Command command = Command::None;
    std::string file;
    std::string output;
    ServiceMode service = ServiceMode::Auto;
    int64_t offset = 0;
    int64_t length = -1;  // -1: to the end of the file
    // info
    bool json = false;
    // frame
    int32_t atMs = -1;
    int32_t maxSize = 0;  // 0: the source size
    bool fast = false;
    // clip
    int32_t fromMs = -1;
    int32_t toMs = -1;
    ClipContainer container = ClipContainer::Mp4;
    // play (--at is where it starts; -o, when given, is every capture's
    // name and picks its container as for clip)
    int32_t windowWidth = 0;  // --size; 0: from the video
    int32_t windowHeight = 0;
};

struct ParseResult {
    enum Action {
        Run,      // options holds a complete, checked request
        Help,     // print text on stdout, exit 0
        Version,  // print text on stdout, exit 0
        Usage,    // print "mediacapture: <text>" and a hint on stderr, exit 2
    };
    Action action = Usage;
    Options options;
    std::string text;
};

// argv[0] is the program name and is not read. Options may stand before or
// after FILE; "--" ends the options. --help and --version win over any
// other argument (the command's own help when a command is named).
ParseResult parseCommandLine(const std::vector<std::string>& args);

// The help of one command, or the overview for Command::None.
std::string helpText(Command command);
std::string versionText();

const char* commandName(Command command);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_COMMAND_LINE_H
