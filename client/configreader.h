// The configuration reader: "key = value" files and the stream URL loaded
// into one process-wide key store, typed getters over it, and
// parse_rtsp_config, which turns the keys into the stream configuration.
// Written by the main thread during start-up only; no lock.
#ifndef PLAYWIRE_CONFIGREADER_H
#define PLAYWIRE_CONFIGREADER_H

#include "RtspConfig.h"

// Reads the file (when given), then takes server name and port from the URL
// (when given). 0, or -1 with an error line.
int load_config(const char *path, const char *url);

// The number of lines read, or -1 when the file cannot be opened, a line is
// malformed or an included file fails.
int config_read_file(const char *path);

// Parses one line of `path`; 0, -1 for a malformed line, or the result of an
// include.
int sn_vars(const char *path, int lineno, const char *line);

// The value copied into `buffer` (cut to size - 1 characters), a heap copy
// the caller frees with free() when `buffer` is null, or null when absent.
char *config_get_string(const char *key, char *buffer, int size);
// The value with base detection ("0x" hex, leading "0" octal); 0 when absent.
int config_get_int(const char *key);
int config_parse_bool(const char *text, int defval);
int config_get_bool(const char *key, int defval);
// Assigns an entry's value (creating it); this empties its options.
void config_set(const char *key, const char *value);
// Empties the whole store.
void config_clear(void);

// Options of one key (lines "key[option] = value"), walked in name order
// with a cursor; the text operations copy like config_get_string.
int config_option_count(const char *key);
void config_option_rewind(const char *key);
char *config_option_name(const char *key, char *buffer, int size);
char *config_option_value(const char *key, char *buffer, int size);
char *config_option_next(const char *key, char *buffer, int size);

// Fills *g_rtspConfig from the store; 0, or -1 when the pointer is not set.
int parse_rtsp_config(void);

// Decoders are looked up through a hook that the player's start-up installs
// (it owns the codec library); without one no decoder is found.
struct DecoderLookupResult {
	const AVCodec *codec;
	const char *name;
	const char *longName;  // may be null
};
// 1 and `found` filled when the decoder exists, else 0.
typedef int (*DecoderLookup)(const char *name, DecoderLookupResult *found);
void config_set_decoder_lookup(DecoderLookup lookup);

// Splits `list` at white space into at most RTSPCONF_MAX_DECODERS names
// (null-terminated in `names`) and puts the first decoder found into
// `slot`. 0, or -1 when the list is empty or no decoder is found.
int find_decoder_list(const char *keyname, const char *list, const char **names,
	const AVCodec **slot);

#endif
