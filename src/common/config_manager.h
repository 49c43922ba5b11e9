/* Where a program finds its configuration files and executables: under the
 * installation root named by the environment variable "Velora", or under
 * "../" when it is unset or empty. */
#ifndef QD_CONFIG_MANAGER_H
#define QD_CONFIG_MANAGER_H

#include "data_types.h"
#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* root + "config/" + file name; 110241 when the buffer is too small. */
QD_EXPORT int32 config_build_file_all_path(char* szFileAllPath, int32 nLenPath, const char* szCfgFileName);
/* root + "executable/" + file name; 110241 when the buffer is too small. */
QD_EXPORT int32 executable_build_file_all_path(char* szFileAllPath, int32 nLenPath, const char* szExeFileName);
/* "../config/" + file name, whatever the environment says. */
QD_EXPORT int32 config_build_file_all_path_by_relative_path(char* szFileAllPath, int32 nLenPath,
                                                            const char* szCfgFileName);
/* "../" + file name. */
QD_EXPORT int32 executable_build_file_all_path_kx(char* szFileAllPath, int32 nLenPath, const char* szExeFileName);
/* root + "config/"; 110246 when the buffer is too small. */
QD_EXPORT int32 config_get_path_name(char* szPathName, int32 nLenPathName);
/* root + "executable/"; 110246 when the buffer is too small. */
QD_EXPORT int32 executable_file_path(char* szPathName, int32 nLenPathName);
/* "../config/"; 110246 when the buffer is too small. */
QD_EXPORT int32 config_get_path_name_kx(char* szPathName, int32 nLenPathName);
/* Cuts a file path in place to the folder above the file's folder;
 * 110025 when it has too few separators. */
QD_EXPORT int32 get_parent_path(char* szFile);

#ifdef __cplusplus
}
#endif

#endif
