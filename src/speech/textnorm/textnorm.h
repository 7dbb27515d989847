/* Plain C interface of the text normalisation library. Every returned string is owned by the
 * caller and released with nemo_free_string, except the constant of nemo_version.
 *
 * Size bounds: a text longer than 64 KiB gives NULL from every call that takes a text, so that
 * no call costs more than a bounded time; the caller keeps its text. The sentence calls and
 * nemo_tn_fst normalise a text longer than 2 KiB a piece at a time, cut after a sentence end or a
 * line break (a piece without one is cut at a blank), so no expression spans two pieces. A
 * max_span above 32 counts as 32. */
#ifndef SONVEXA_TEXTNORM_H
#define SONVEXA_TEXTNORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

char* nemo_normalize(const char* text);
char* nemo_normalize_sentence(const char* text);
char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation, uint32_t max_span, int32_t second_guard);
char* nemo_tn_normalize(const char* text);
char* nemo_tn_normalize_sentence(const char* text);
char* nemo_tn_fst(const char* text, const char* language);
void nemo_add_rule(const char* spoken, const char* written);
int32_t nemo_remove_rule(const char* spoken);
void nemo_clear_rules(void);
uint32_t nemo_rule_count(void);
const char* nemo_version(void);
void nemo_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif
