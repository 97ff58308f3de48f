// The program's version, shown in the first start line, the agent state and
// the User-Agent of its requests (to the inference service, to a remote
// write receiver).
#pragma once

namespace zarvo {

#define ZARVO_APP_VERSION "1.2.0"
inline constexpr const char* APP_VERSION = ZARVO_APP_VERSION;
// Of every request the program makes.
#define ZARVO_USER_AGENT "zarvo-desktop/" ZARVO_APP_VERSION

}  // namespace zarvo
