// The program's version, shown in the first start line, the agent state and
// the User-Agent of requests to the inference service.
#pragma once

namespace zarvo {

#define ZARVO_APP_VERSION "1.2.0"
inline constexpr const char* APP_VERSION = ZARVO_APP_VERSION;

}  // namespace zarvo
