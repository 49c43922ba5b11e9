/* DE3Deziri.xml, the configuration the collector library and the buffer
 * service share: both open it the same way. */
#ifndef QD_BUFFER_CONFIG_H
#define QD_BUFFER_CONFIG_H

#include <mxml.h>

#include "data_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BUFFER_CONFIG_ERR_OPEN 110201 /* DE3Deziri.xml cannot be opened */
#define BUFFER_CONFIG_ERR_LOAD 110851 /* DE3Deziri.xml cannot be read or is no XML document */

/* Loads ../config/DE3Deziri.xml (opaque values) into *tree, freed with
 * mxmlDelete. Prints the file's full path with pathFormat (one %s) first,
 * when the file cannot be opened a line naming the reason and the working
 * directory (110201), and when it opens but cannot be read (a folder, say)
 * or is empty a line naming that (110851; Mini-XML itself names the faults
 * of a document it cannot load). 0, the path helper's code, 110201 or
 * 110851. */
int32 buffer_config_load(const char* pathFormat, mxml_node_t** tree);

/* The full path of path (a relative one is read from the working
 * directory) into out of len bytes: the resolved path of an existing file,
 * else its resolved folder joined with its name, else (no such folder
 * either) a relative path joined to the working directory; path itself
 * when none can be had or fits. */
void buffer_config_full_path(const char* path, char* out, int32 len);

#ifdef __cplusplus
}
#endif

#endif
