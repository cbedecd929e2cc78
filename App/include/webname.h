#ifndef WEBNAME_H
#define WEBNAME_H

// The one rule from a URL to the entry name the image stores, and the
// Content-Type of an entry name. Shared by the board's web server, the
// preview server and the tool's link check, so all three answer a URL alike.
//
// The rule, in order: the query ("?...") and fragment ("#...") are dropped;
// %XX escapes are decoded (a '%' not followed by two hex digits stays as it
// is); the last path component is taken (a decoded "%2F" separates too);
// the letters A-Z become a-z, every other byte is kept. A URL whose last
// component is empty, "." or ".." ("", "/", "/docs/", "/docs/..") names a
// folder: its entry is "index.htm", else "index.html".

#include "Types.h"

// Bytes of an entry name with its NUL: the image record's name field.
#define WEB_NAME_SIZE 20u

// Results of webEntryName, and the answer a server gives for each.
#define WEB_NAME_FILE 0     // name holds the entry name to look up
#define WEB_NAME_INDEX 1    // a folder: look up webIndexName(0), then webIndexName(1); name holds the first
#define WEB_NAME_BAD (-1)   // the path decodes to a NUL byte: 400 Bad Request
#define WEB_NAME_LONG (-2)  // the name is longer than WEB_NAME_SIZE - 1 bytes, so no entry has it: 404

// Maps the len bytes at url (a request target such as "/css/Site.css?v=2",
// or a link's text) to an entry name, written NUL-ended into
// name[WEB_NAME_SIZE]. On WEB_NAME_BAD and WEB_NAME_LONG name is left empty.
// Reads only url[0..len), writes only name[0..WEB_NAME_SIZE).
int32 webEntryName(const uint8 *url, uint32 len, uint8 *name);

// The folder entries in the order they are tried: k = 0 gives "index.htm",
// k = 1 "index.html", any other k 0.
const char *webIndexName(uint32 k);

// The Content-Type of pages, "text/html": webContentType returns this very
// array for them, so a pointer comparison tells a page.
extern const char webHtmlType[];

// The Content-Type of an entry name, from the text after its last '.' (A-Z
// matched as a-z); "application/octet-stream" when the table has none.
const char *webContentType(const uint8 *name);

#endif
