#pragma once
// Error codes of the Windows facilities that callers branch on, carried inside a common::Error on
// every system (the Linux stand-ins give the same codes in the same situations).

#include <string>

#include "common/error.h"

namespace platform {

inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrInvalidData = 13;
inline constexpr int kErrSharingViolation = 32;      // the file is in use by another process
inline constexpr int kErrNotImplemented = 120;       // the system (or this build) lacks the call
inline constexpr int kErrServiceAlreadyRunning = 1056;
inline constexpr int kErrServiceDoesNotExist = 1060;
inline constexpr int kErrServiceCannotAcceptCtrl = 1061;  // starting or stopping: no requests now
inline constexpr int kErrServiceNotActive = 1062;
inline constexpr int kErrProcessAborted = 1067;      // a service that died without reporting
inline constexpr int kErrServiceMarkedForDelete = 1072;
inline constexpr int kErrServiceExists = 1073;
inline constexpr int kErrCancelled = 1223;           // the user refused (the elevation prompt)

struct WinCode {
  int code = 0;
};

// An error with a Windows code.
common::Error CodeError(int code, std::string text);
// The first Windows code along the error's chain, 0 when there is none.
int CodeOf(const common::Error& err);

}  // namespace platform
