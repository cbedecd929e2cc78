#ifndef NETSOCK_SELECT_PROBE_H
#define NETSOCK_SELECT_PROBE_H

// qor_select takes the layer's fd_set and timeval, which cannot be named in a
// unit that also sees the host's <sys/select.h>; these calls make it from a
// unit that does not.
int selectProbeWithNulls(void);
int selectProbeWithRecords(void);

#endif
