#pragma once
// Embedding of the kiosk configuration's pictures as data URLs, so the kiosk shows them offline.
//
// The picture fields are `image_url` of every object in `slides`, `logo_url` and
// `background_image_url` of `operation`, and `logo_url` of `brand`. A media path of the cloud
// ("/api/v1/public/media/...") is made absolute with the cloud's base URL; an http or https URL is
// downloaded on its own, without the bearer token, within a time and a size limit. Any other value
// (a data URL, say) is left alone.
//
// Thread-safety: pure functions apart from the downloads; may run on any thread.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"

namespace cloud {

struct PictureLimits {
  std::chrono::milliseconds timeout{5000};  // one download; a stalled host must not hold the pull
  size_t max_bytes = 3u << 20;              // 3 MiB: larger pictures are not embedded
};

struct EmbeddedConfig {
  std::string text;       // the configuration, re-encoded (compact, sorted keys) when a value changed
  bool complete = true;   // every remote picture was embedded
};

// The configuration with its pictures embedded. Text that is not a JSON object is returned
// unchanged and counts as complete. A remote picture that fails makes the result incomplete: a
// media path is then left as its absolute URL (the kiosk can still load it online), any other URL
// as it was written.
EmbeddedConfig InlineKioskImagesFull(std::stop_token stop, std::string_view raw, std::string_view base_url,
                                     const PictureLimits& limits = {});
// The same, for callers that do not need the completeness flag.
std::string InlineKioskImages(std::stop_token stop, std::string_view raw, std::string_view base_url,
                              const PictureLimits& limits = {});

// "data:<type>;base64,<bytes>" of one downloaded picture; fails on a transport error, a status
// outside 200-299, an empty body or one above the limit.
common::Result<std::string> DownloadPictureDataURL(std::stop_token stop, std::string_view url,
                                                   const PictureLimits& limits);

// The image media type that the standard content-sniffing rules find in `bytes`, or "".
std::string SniffImageType(std::string_view bytes);

}  // namespace cloud
