// The unified log (os_log(3)): a log object per subsystem and category, and messages with a
// type. The message is a printf-like format with os_log's privacy annotations (%{public}s),
// which must be a string literal.
#pragma once

#include <Availability.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct os_log_s* os_log_t;

typedef uint8_t os_log_type_t;
enum : os_log_type_t {
  OS_LOG_TYPE_DEFAULT = 0x00,
  OS_LOG_TYPE_INFO = 0x01,
  OS_LOG_TYPE_DEBUG = 0x02,
  OS_LOG_TYPE_ERROR = 0x10,
  OS_LOG_TYPE_FAULT = 0x11
};

os_log_t os_log_create(const char* subsystem, const char* category) API_AVAILABLE(macos(10.12));

void tavro_macsdk_os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...)
    __attribute__((format(os_log, 3, 4))) API_AVAILABLE(macos(10.12));

#ifdef __cplusplus
}
#endif

// The format must be a string literal, as for the real macro.
#define os_log_with_type(log, type, format, ...)                                                   \
  tavro_macsdk_os_log_with_type((log), (type), "" format, ##__VA_ARGS__)
