/* d4engine.h: the flat operations of the dBASE engine.
 *
 * The engine reads and writes dBASE III PLUS and dBASE IV tables (.DBF), their memo files (.DBT)
 * and dBASE IV production indexes (.MDX). Programs reach it only through the operations below;
 * everything else in the library is internal.
 *
 * Conventions, stated once:
 * - Handles. C4ENGINE (one started engine), C4TABLE (one open table with its memo file and its
 *   production index), C4FIELD (one field of an open table) and C4TAG (one tag of a table's
 *   production index) are opaque. The engine owns what they refer to: a table belongs to the
 *   engine it was opened under, a field or tag to its table. A caller releases a table with
 *   d4close, and an engine with code4close (every table still open under it) then code4initUndo.
 *   A field or tag handle is valid until its table is closed; a table handle until d4close or
 *   code4close. Callers never free a handle themselves.
 * - Null handles. An operation that returns a handle returns null on failure. Every operation
 *   given a null handle does nothing and returns C4_ERROR (a field read returns 0 and records the
 *   error). Nothing crashes on a null handle.
 * - Results. int results: 0 = success; C4_ERROR (negative) = failure, with the reason available
 *   from code4errorCode; the positive values below report outcomes that are not failures:
 *   C4_EOF from d4top/d4skip (no record there), C4_NOT_FOUND from d4seek, C4_REFUSED from
 *   f4assignField (the value would be lost or cut; the destination is unchanged), C4_LOCKED
 *   from a write or a d4seek that could not take its lock.
 * - Strings are zero-terminated 8-bit texts; integers are signed 32-bit; field numbers are
 *   counted from 1; record numbers from 1.
 * - Sharing: tables open shared (code4singleOpen 0), so several programs may open and write
 *   one table; writes take byte-range locks at the offsets dBASE-family engines use (append and
 *   header, record, whole table). A lock that cannot be had within code4lockAttempts tries
 *   makes a write fail: C4_LOCKED from d4append, f4-/d4-operations that store a record give
 *   C4_ERROR with C4E_LOCKED recorded. d4zap and d4pack need the table to themselves. No lock
 *   outlives its table.
 * - Sharing a table with a production index: one program at a time changes it. Every write
 *   (append, a stored record change) takes the table's append/header lock and keeps it until the
 *   change is in the files; with d4optimizeWrite until the buffers are flushed, at the latest by
 *   d4close, so another program's writes and tag reads fail meanwhile (or wait, as
 *   code4lockAttempts and code4lockDelay say): C4_LOCKED, or from d4top and d4skip C4_ERROR
 *   with C4E_LOCKED recorded. On taking it a writer rereads the
 *   record count and, when another program changed the index since, drops every index page it
 *   held in memory. d4seek, and d4top and d4skip in a tag's order, hold the same lock shared
 *   while they read and check the same way, so they never act on stale pages or on a tree being
 *   changed (a d4seek whose index pages are all in memory and still current needs no lock).
 * - Changes to the current record are stored when the record pointer moves (d4top, d4skip,
 *   d4go, d4seek, d4appendStart), and by d4close. Opening and closing a table without changing
 *   it writes nothing.
 * - Threading: an engine and everything opened under it is used by one thread at a time.
 */
#ifndef D4ENGINE_H_
#define D4ENGINE_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct C4Engine C4ENGINE;
typedef struct C4Table C4TABLE;
typedef struct C4Field C4FIELD;
typedef struct C4Tag C4TAG;

#define C4_OK 0
#define C4_ERROR (-1)
#define C4_EOF 3
#define C4_NOT_FOUND 5
#define C4_REFUSED 40
#define C4_LOCKED 50

/* Error codes reported by code4errorCode. */
#define C4E_NONE 0
#define C4E_IO (-10)         /* the operating system failed a read, write, sync or truncate */
#define C4E_CORRUPT (-20)    /* a file is damaged or of an unsupported kind */
#define C4E_NOT_FOUND (-30)  /* a file does not exist */
#define C4E_LOCKED (-40)     /* another process holds a lock that is needed */
#define C4E_ARGUMENT (-50)   /* a null handle, a number out of range, an unusable value */
#define C4E_NO_INTEGER (-60) /* f4int on a field that holds no integer */
#define C4E_INDEX (-70)      /* an index tag could not be kept up to date */

/* Engine start-up, settings and shut-down. */
C4ENGINE* code4initP(void); /* null when the engine cannot start */
/* Settings; each returns the previous value (C4_ERROR on a null engine). */
int code4errOpen(C4ENGINE* engine, int on);         /* 0: a failed open shows no message */
int code4safety(C4ENGINE* engine, int on);          /* 0: files may be overwritten */
int code4singleOpen(C4ENGINE* engine, int on);      /* 0: tables open shared, not exclusive */
int code4unlockAutoSetCB(C4ENGINE* engine, int mode); /* 2: unlock all when a new lock is taken */
int code4lockDelay(C4ENGINE* engine, int hundredths); /* wait between lock attempts */
int code4lockAttempts(C4ENGINE* engine, int tries);   /* lock attempts before a lock fails */
int code4optStart(C4ENGINE* engine); /* allows write buffering for tables that ask for it */
int code4close(C4ENGINE* engine);    /* closes every table still open under the engine */
int code4initUndo(C4ENGINE* engine); /* releases the engine; the handle is then invalid */
int code4errorCode(C4ENGINE* engine); /* the last error recorded (C4E_...), 0 when none */

/* Tables. */
C4TABLE* d4open(C4ENGINE* engine, const char* name); /* table, memo file and production index */
int d4close(C4TABLE* table); /* stores pending changes; afterwards the files are complete */
int d4recCountDo(C4TABLE* table); /* number of records, deleted ones included; negative on error */
int d4recNo(C4TABLE* table);      /* current record number; 0 when there is none */
/* -1 or 1: buffer writes once code4optStart has run; 0: write at once. Buffered appends reach
 * the file at the latest on d4close; a failure found then is returned by d4close or by the next
 * operation on the table, and the file keeps the records of its last complete flush. */
int d4optimizeWrite(C4TABLE* table, int on);
/* d4top and d4skip: 0 on a record, C4_EOF past either end (no current record then), C4_ERROR
 * when a record cannot be read or a pending change cannot be stored. In record order unless a
 * tag is selected; in a tag's order d4skip goes forward only. */
int d4top(C4TABLE* table);
int d4skip(C4TABLE* table, int n);
int d4go(C4TABLE* table, int recNo);       /* 0 on that record, <0 on error */
int d4deleted(C4TABLE* table);             /* 1 when the current record is marked deleted */
int d4delete(C4TABLE* table);              /* marks the current record deleted */
int d4recall(C4TABLE* table);              /* removes the deleted mark */
/* Begins a new record from the current one (memo references dropped unless useMemoEntries);
 * moving the pointer before d4append drops it. */
int d4appendStart(C4TABLE* table, int useMemoEntries);
int d4blank(C4TABLE* table);                           /* blanks every field of the record */
/* 0 only once the new record is written (with d4optimizeWrite: handed to the write buffer); on
 * failure the table still holds every record it held before. */
int d4append(C4TABLE* table);
/* Removes records first..last (clamped to the table) and moves later ones down; rebuilds every
 * index tag. A failure part-way leaves the table with either its old or its new records. */
int d4zap(C4TABLE* table, int first, int last);
int d4pack(C4TABLE* table); /* removes deleted records; rebuilds every index tag; as d4zap */
int d4numFields(C4TABLE* table);

/* Fields. */
C4FIELD* d4fieldJ(C4TABLE* table, int j); /* null when j is outside 1..d4numFields */
/* Copies the source field's value of its table's current record into the destination field of
 * its table's current record, converting between types and widths: numbers keep their value
 * (more decimals zero-filled, fewer rounded half away from zero), text is padded with blanks and
 * cut only where the cut part is blank, dates and logicals copy, unlike types pass through their
 * text form, memo text is copied into the destination's memo file. C4_REFUSED (destination
 * unchanged) when the destination cannot hold the value without loss. */
int f4assignField(C4FIELD* destination, C4FIELD* source);
/* N, F and C fields; C4_REFUSED (field unchanged) when the number does not fit. */
int f4assignInt(C4FIELD* field, int value);
int f4int(C4FIELD* field); /* 0 and C4E_NO_INTEGER recorded when the field holds no integer */

/* Index tags. */
C4TAG* d4tag(C4TABLE* table, const char* name); /* by name, any letter case; null if none */
int d4tagSelectP(C4TABLE* table, C4TAG* tag);   /* null selects record order */
/* 0 found (the entry's record is then current), C4_NOT_FOUND, C4_ERROR on an error or when no
 * tag is selected. */
int d4seek(C4TABLE* table, const char* key);

#ifdef __cplusplus
}
#endif

#endif /* D4ENGINE_H_ */
