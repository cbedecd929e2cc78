// From URL to entry name, and from entry name to Content-Type.

#include "webname.h"

#include "romnode.h"

// Reduces a request target to its last path component, percent-decoded and in lower case, and
// picks a media type by a name's extension. webEntryName fills the caller's buffer of
// WEB_NAME_SIZE bytes and returns a kind that tells whether the name is usable. On WEB_NAME_INDEX
// the buffer holds the first index name, and the web server tries webIndexName(1) if the image
// lacks it.
static_assert(WEB_NAME_SIZE == sizeof(((ROM_FNAME *)0)->name), "an entry name fills the record's name field");

static int32 hexValue(uint8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static uint8 lowerByte(uint8 c) { return (c >= 'A' && c <= 'Z') ? (uint8)(c - 'A' + 'a') : c; }

int32 webEntryName(const uint8 *url, uint32 len, uint8 *name) {
  // One pass: each decoded byte goes into name; a decoded '/' starts the
  // component again. A component too long for the field is only counted.
  uint32 n = 0;
  for (uint32 i = 0; i < len; i++) {
    uint8 c = url[i];
    if (c == '?' || c == '#') break;
    // An incomplete or non-hex escape stays a literal '%'; "%2e" gives 2 * 16 + 14 = 46, a '.'.
    if (c == '%' && i + 2 < len && hexValue(url[i + 1]) >= 0 && hexValue(url[i + 2]) >= 0) {
      c = (uint8)(hexValue(url[i + 1]) * 16 + hexValue(url[i + 2]));
      i += 2;
    }
    // A zero byte, raw or from "%00", would end the name early: "a%00.htm" would be looked up as
    // "a".
    if (c == 0) {
      name[0] = 0;
      return WEB_NAME_BAD;
    }
    // Tested after decoding, so "%2F" separates too; a long folder name is forgotten here.
    if (c == '/') {
      n = 0;
      continue;
    }
    if (n < WEB_NAME_SIZE - 1) name[n] = lowerByte(c);
    if (n < WEB_NAME_SIZE) n++;  // WEB_NAME_SIZE stands for "too long"
  }
  if (n >= WEB_NAME_SIZE) {
    name[0] = 0;
    return WEB_NAME_LONG;
  }
  // n is at most WEB_NAME_SIZE - 1 here, so the NUL fits.
  name[n] = 0;
  const bool dot = n == 1 && name[0] == '.';
  const bool dots = n == 2 && name[0] == '.' && name[1] == '.';
  if (n == 0 || dot || dots) {
    const char *index = webIndexName(0);
    uint32 k = 0;
    for (; index[k] != 0; k++) name[k] = (uint8)index[k];
    name[k] = 0;
    return WEB_NAME_INDEX;
  }
  return WEB_NAME_FILE;
}

const char *webIndexName(uint32 k) {
  static const char *const indexNames[] = {"index.htm", "index.html"};
  return k < sizeof indexNames / sizeof indexNames[0] ? indexNames[k] : 0;
}

typedef struct {
  const char *extension;
  const char *type;
} contentTypeType;

// The web server recognises pages by this array's address, so HTML rows must point to it, not to
// an equal literal.
const char webHtmlType[] = "text/html";

static const contentTypeType contentTypes[] = {
    {"htm", webHtmlType},
    {"html", webHtmlType},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"xml", "application/xml"},
    {"txt", "text/plain"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
};

const char *webContentType(const uint8 *name) {
  const uint8 *extension = 0;
  for (const uint8 *p = name; *p != 0; p++) {
    if (*p == '.') extension = p + 1;
  }
  if (extension != 0) {
    for (uint32 t = 0; t < sizeof contentTypes / sizeof contentTypes[0]; t++) {
      const char *e = contentTypes[t].extension;
      uint32 k = 0;
      while (e[k] != 0 && lowerByte(extension[k]) == (uint8)e[k]) k++;
      // Both must end together: "html" against "htm" stops at k = 3 with 'l' left over.
      if (e[k] == 0 && extension[k] == 0) return contentTypes[t].type;
    }
  }
  return "application/octet-stream";
}
