#pragma once
// The agent's version text, kept in one small source file so a build of another version is only
// a relink.

namespace agent {

const char* Version();

}  // namespace agent
