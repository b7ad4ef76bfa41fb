// The service manager and the service host are not built for Windows yet: every call refuses.

#include "platform/facilities.h"
#include "platform/services.h"

namespace platform {
namespace {

common::Status Refused() { return common::Fail(Unavailable(Facility::kService)); }

}  // namespace

common::Status ScmConnect() { return Refused(); }
common::Result<ServiceStatus> ScmQuery(std::string_view) { return common::Fail(Unavailable(Facility::kService)); }
common::Status ScmCreate(const ServiceConfig&) { return Refused(); }
common::Status ScmSetFailureActions(std::string_view, const FailureActions&) { return Refused(); }
common::Status ScmStart(std::string_view) { return Refused(); }
common::Status ScmStop(std::string_view) { return Refused(); }
common::Status ScmDelete(std::string_view) { return Refused(); }
common::Status ScmRestartLater(std::string_view, std::chrono::milliseconds) { return Refused(); }
common::Status RunServiceHost(std::string_view, ServiceHandler&) { return Refused(); }

}  // namespace platform
