#pragma once

// The calls of libimobiledevice whose form changed between its releases, in one place. The
// image mounter's signature became `const unsigned char*` with an `unsigned int` length after
// 1.3.0 (Debian 13's 1.3.0 snapshot and Homebrew's 1.4 have it), while pkg-config reports 1.3.0
// for both forms; so the form is read off the declaration itself rather than a version number.
#include <libimobiledevice/mobile_image_mounter.h>

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

namespace OV::Libimobiledevice {

template <typename TFunction> struct TParameters;
template <typename TResult, typename... TArgs> struct TParameters<TResult (*)(TArgs...)> {
  template <std::size_t N> using TAt = std::tuple_element_t<N, std::tuple<TArgs...>>;
};

// How a network device's address (usbmuxd's "NetworkAddress") is read. 1.3.0 reads it in the
// layout Apple's usbmuxd sends (length, family, port, address) on every platform; the releases
// after it read the host's own sockaddr, which on a Mac is that layout and on Linux is not. Their
// header is the first to define LIBIMOBILEDEVICE_API.
#if defined(LIBIMOBILEDEVICE_API)
inline constexpr bool cReadsHostNetworkAddress = true;
#else
inline constexpr bool cReadsHostNetworkAddress = false;
#endif

using TUpload = TParameters<decltype(&mobile_image_mounter_upload_image)>;
using TMount = TParameters<decltype(&mobile_image_mounter_mount_image)>;

inline mobile_image_mounter_error_t UploadImage(mobile_image_mounter_client_t AMounter,
                                                const char* AImageType, std::size_t AImageSize,
                                                const std::vector<uint8_t>& ASignature,
                                                mobile_image_mounter_upload_cb_t AUpload,
                                                void* AUserData) {
  return mobile_image_mounter_upload_image(
      AMounter, AImageType, AImageSize, reinterpret_cast<TUpload::TAt<3>>(ASignature.data()),
      static_cast<TUpload::TAt<4>>(ASignature.size()), AUpload, AUserData);
}

inline mobile_image_mounter_error_t MountImage(mobile_image_mounter_client_t AMounter,
                                               const char* AImagePath,
                                               const std::vector<uint8_t>& ASignature,
                                               const char* AImageType, plist_t* AResult) {
  return mobile_image_mounter_mount_image(
      AMounter, AImagePath, reinterpret_cast<TMount::TAt<2>>(ASignature.data()),
      static_cast<TMount::TAt<3>>(ASignature.size()), AImageType, AResult);
}

} // namespace OV::Libimobiledevice
