#ifndef FYRNPACK_ROMFS_TYPES_H
#define FYRNPACK_ROMFS_TYPES_H

/* The types romfs.h and romfs.c are written in. The contents are const, so
   a firmware keeps them in flash, not in RAM. */
typedef unsigned char u_char;
typedef unsigned int u_int;
typedef const unsigned char code_area;

#endif
