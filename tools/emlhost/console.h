// console.h - standard output and error: a buffered text sink over stdout
// and the check that everything reached it.
#ifndef EMLHOST_CONSOLE_H
#define EMLHOST_CONSOLE_H

#include <string>
#include <string_view>

#include "text_render.h"

namespace emlhost::tool {

class StdoutSink final : public TextSink {
public:
    void write(std::string_view bytes) override;
};

void writeStdout(std::string_view bytes);
// False (and a message on standard error) when standard output could not
// take everything written to it.
bool finishStdout();

}  // namespace emlhost::tool

#endif
