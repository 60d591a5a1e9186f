/* Page labels from the catalog's /PageLabels number tree: each range gives a
 * prefix, a numbering style (D decimal, R/r roman, A/a letters) and a start. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

/* Bounds on what a hostile tree can make the library do. */
#define KP_LABEL_DEPTH 32
/* Counted over the whole tree, not per node: both loops in collect and the guard in add_range test
   the same list->count. */
#define KP_LABEL_RANGES 100000
/* roman takes numbers modulo this, so at most 999 thousands are written as M. With the longest
   remainder, 888 (DCCCLXXXVIII, 12 letters), that makes 1011 characters, which fits the number
   buffer of FPDF_GetPageLabel. */
#define KP_ROMAN_LIMIT 1000000
/* Also sizes the number buffer in FPDF_GetPageLabel; raising it makes that buffer grow with it. */
#define KP_LETTER_REPEAT 1000

/* Growing array of ranges; slots from count up to capacity are not initialised. */
typedef struct {
  kp_label_range* items;
  int count;
  int capacity;
} range_list;

/* Appends one range read from a label dictionary. It may throw, from the growth or from
   kp_text_units; the list then still holds the complete ranges added before. */
static void add_range(fz_context* ctx, range_list* list, int first, pdf_obj* dict) {
  if (list->count >= KP_LABEL_RANGES) return;
  if (list->count == list->capacity) {
    int capacity = list->capacity == 0 ? 16 : list->capacity * 2;
    /* A failed fz_realloc throws and leaves the old block in place, so items and capacity are
       stored only after it succeeds. */
    list->items = fz_realloc(ctx, list->items, (size_t)capacity * sizeof *list->items);
    list->capacity = capacity;
  }
  kp_label_range* range = &list->items[list->count];
  memset(range, 0, sizeof *range);
  range->first = first;
  /* Numbering starts at 1 unless /St holds an integer. */
  range->start = 1;
  const char* style = pdf_dict_get_name(ctx, dict, PDF_NAME(S));
  /* The length test comes first because strchr also matches the terminator of its set, so an empty
     name would pass. Any other style leaves 0, and the label is then the prefix alone. */
  if (style != NULL && strlen(style) == 1 && strchr("DRrAa", style[0]) != NULL) range->style = style[0];
  pdf_obj* start = pdf_dict_gets(ctx, dict, "St");
  if (pdf_is_int(ctx, start)) range->start = pdf_to_int(ctx, start);
  pdf_obj* prefix = pdf_dict_get(ctx, dict, PDF_NAME(P));
  if (pdf_is_string(ctx, prefix)) range->prefix = kp_text_units(ctx, prefix, &range->prefix_bytes);
  /* Raised last, so a throw above never leaves a half-filled range in the count. */
  list->count++;
}

/* Walks the tree depth first and reads both /Nums and /Kids of each node, whichever are there. The
   mark stays on a node while its kids are walked, so a node that has itself as a descendant is
   entered once. */
static void collect(fz_context* ctx, pdf_obj* node, int depth, range_list* list) {
  if (depth > KP_LABEL_DEPTH || !pdf_is_dict(ctx, node)) return;
  if (pdf_mark_obj(ctx, node)) return; /* a cycle in the tree */
  fz_try(ctx) {
    pdf_obj* nums = pdf_dict_get(ctx, node, PDF_NAME(Nums));
    int n = pdf_array_len(ctx, nums);
    /* /Nums alternates page index and label dictionary; a last key without a value is left out. */
    for (int i = 0; i + 1 < n && list->count < KP_LABEL_RANGES; i += 2) {
      pdf_obj* key = pdf_array_get(ctx, nums, i);
      pdf_obj* value = pdf_array_get(ctx, nums, i + 1);
      if (pdf_is_int(ctx, key) && pdf_to_int(ctx, key) >= 0 && pdf_is_dict(ctx, value)) {
        add_range(ctx, list, pdf_to_int(ctx, key), value);
      }
    }
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    int k = pdf_array_len(ctx, kids);
    for (int i = 0; i < k && list->count < KP_LABEL_RANGES; ++i) collect(ctx, pdf_array_get(ctx, kids, i), depth + 1, list);
  }
  /* Unmarks on failure too; a mark left behind would make a later walk take this node for a cycle. */
  fz_always(ctx) { pdf_unmark_obj(ctx, node); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

static int by_first(const void* a, const void* b) {
  int x = ((const kp_label_range*)a)->first;
  int y = ((const kp_label_range*)b)->first;
  return (x > y) - (x < y);
}

/* Frees the prefixes before the array that holds them, and needs kp_ctx still alive. labels_read
   stays set, so a later label request finds no range instead of reading the tree again. */
void kp_drop_labels(struct fpdf_document_t* doc) {
  for (int i = 0; i < doc->label_count; ++i) fz_free(kp_ctx, doc->labels[i].prefix);
  fz_free(kp_ctx, doc->labels);
  doc->labels = NULL;
  doc->label_count = 0;
}

static void read_labels(fz_context* ctx, struct fpdf_document_t* doc) {
  range_list list = {NULL, 0, 0};
  fz_var(list);
  /* Set before the walk, so a tree that fails is not walked again at every request. */
  doc->labels_read = 1;
  fz_try(ctx) {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc->doc), PDF_NAME(Root));
    collect(ctx, pdf_dict_gets(ctx, root, "PageLabels"), 0, &list);
  }
  fz_catch(ctx) {
    /* A damaged tree gives the ranges read before the damage. */
  }
  /* The binary search in FPDF_GetPageLabel needs ascending starts, and the order in the file may
     differ. */
  if (list.count > 1) qsort(list.items, (size_t)list.count, sizeof *list.items, by_first);
  doc->labels = list.items;
  doc->label_count = list.count;
}

/* Needs *len < cap on entry. Text that does not fit is cut to leave room for the terminator: with
   cap 1064 and *len 1060, five bytes become three. */
static void append(char* out, size_t cap, size_t* len, const char* text, size_t n) {
  if (*len + n >= cap) n = cap - 1 - *len;
  memcpy(out + *len, text, n);
  *len += n;
  out[*len] = 0;
}

/* Takes the largest value that still fits, again and again; the subtractive pairs stand in the
   table as values of their own. 1994 gives M, CM, XC, IV. Numbers below 1 write nothing. */
static void roman(long long number, int upper, char* out, size_t cap, size_t* len) {
  static const int values[] = {1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1};
  static const char* const upper_digits[] = {"M", "CM", "D", "CD", "C", "XC", "L", "XL", "X", "IX", "V", "IV", "I"};
  static const char* const lower_digits[] = {"m", "cm", "d", "cd", "c", "xc", "l", "xl", "x", "ix", "v", "iv", "i"};
  if (number < 1) return;
  number %= KP_ROMAN_LIMIT;
  for (int i = 0; i < 13; ++i) {
    while (number >= values[i]) {
      const char* digit = upper ? upper_digits[i] : lower_digits[i];
      append(out, cap, len, digit, strlen(digit));
      number -= values[i];
    }
  }
}

/* The letter repeats once more after every 26 numbers: 26 gives Z, 27 gives AA, and 28 gives BB,
   as 27 / 26 + 1 is 2 and 27 % 26 is 1. */
static void letters(long long number, int upper, char* out, size_t cap, size_t* len) {
  if (number < 1) return;
  long long repeat = (number - 1) / 26 + 1;
  if (repeat > KP_LETTER_REPEAT) repeat = KP_LETTER_REPEAT;
  char letter = (char)((upper ? 'A' : 'a') + (number - 1) % 26);
  for (long long i = 0; i < repeat; ++i) append(out, cap, len, &letter, 1);
}

/* Returns the label's size in bytes with its terminator, or 0 when there is no label or on
   failure. The tree is read at the first request for a document. */
unsigned long FPDF_GetPageLabel(FPDF_DOCUMENT document, int page_index, void* buffer, unsigned long buflen) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || document == NULL || page_index < 0) return 0;
  if (!document->labels_read) read_labels(ctx, document);
  /* The range that covers the page is the last one starting at or before it. */
  const kp_label_range* range = NULL;
  int lo = 0, hi = document->label_count;
  /* With starts 0, 4 and 10 and page 7, the middle range is taken first, then 10 is rejected, and
     the range from 4 remains. A page before the first start finds none. */
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (document->labels[mid].first <= page_index) {
      range = &document->labels[mid];
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (range == NULL) return 0;

  /* The number in its style is plain ASCII; the prefix keeps its own units. */
  const size_t cap = KP_LETTER_REPEAT + 64;
  char* number_text = NULL;
  unsigned char* number_units = NULL;
  unsigned char* label = NULL;
  size_t bytes = 0;
  /* These pointers change inside fz_try and are freed after a throw; fz_var keeps their current
     values across the jump. */
  fz_var(number_text);
  fz_var(number_units);
  fz_var(label);
  fz_try(ctx) {
    number_text = fz_malloc(ctx, cap);
    size_t len = 0;
    number_text[0] = 0;
    /* Widened before adding, so a large /St cannot overflow int. Page 7 in a range from 4 that
       starts at 1 is number 4. */
    long long number = (long long)range->start + ((long long)page_index - range->first);
    char digits[32];
    switch (range->style) {
      case 'D': append(number_text, cap, &len, digits, (size_t)snprintf(digits, sizeof digits, "%lld", number)); break;
      case 'R': roman(number, 1, number_text, cap, &len); break;
      case 'r': roman(number, 0, number_text, cap, &len); break;
      case 'A': letters(number, 1, number_text, cap, &len); break;
      case 'a': letters(number, 0, number_text, cap, &len); break;
      default: break;
    }
    size_t number_bytes = 0;
    number_units = kp_utf16le(ctx, number_text, &number_bytes); /* with its terminator */
    /* The prefix has no terminator and the number brings one, so the sum counts it once: prefix
       "A-" and number 4 take 4 + 4 = 8 bytes. */
    bytes = range->prefix_bytes + number_bytes;
    label = fz_malloc(ctx, bytes);
    if (range->prefix_bytes != 0) memcpy(label, range->prefix, range->prefix_bytes);
    memcpy(label + range->prefix_bytes, number_units, number_bytes);
  }
  fz_always(ctx) {
    fz_free(ctx, number_text);
    fz_free(ctx, number_units);
  }
  fz_catch(ctx) {
    fz_free(ctx, label);
    return 0;
  }
  /* A missing or short buffer is left untouched and the needed size is still returned, so a caller
     can ask for the size first. */
  if (buffer != NULL && buflen >= bytes) memcpy(buffer, label, bytes);
  fz_free(ctx, label);
  return (unsigned long)bytes;
}

unsigned char* kp_text_units(fz_context* ctx, pdf_obj* string, size_t* bytes) {
  const unsigned char* raw = (const unsigned char*)pdf_to_str_buf(ctx, string);
  size_t n = pdf_to_str_len(ctx, string);
  int big = n >= 2 && raw[0] == 0xFE && raw[1] == 0xFF;
  int little = n >= 2 && raw[0] == 0xFF && raw[1] == 0xFE;
  if (!big && !little) {
    size_t with_end = 0;
    unsigned char* units = kp_utf16le(ctx, pdf_to_text_string(ctx, string), &with_end);
    *bytes = with_end - 2;
    return units;
  }
  /* The units after the byte order mark, a last odd byte left out. */
  size_t count = (n - 2) / 2;
  /* The extra byte keeps the allocation from being of size zero when the string is only a byte
     order mark. */
  unsigned char* units = fz_malloc(ctx, count * 2 + 1);
  for (size_t i = 0; i < count; ++i) {
    unsigned char first = raw[2 + 2 * i], second = raw[3 + 2 * i];
    /* The output is low byte first, so big-endian pairs are swapped: 00 41 becomes 41 00. */
    units[2 * i] = big ? second : first;
    units[2 * i + 1] = big ? first : second;
  }
  *bytes = count * 2;
  return units;
}

unsigned char* kp_utf16le(fz_context* ctx, const char* utf8, size_t* bytes) {
  size_t units = 0;
  /* At most one unit per input byte, plus the terminator. */
  unsigned char* out = fz_malloc(ctx, (strlen(utf8) + 1) * 2);
  while (*utf8 != 0) {
    int rune;
    utf8 += fz_chartorune(&rune, utf8);
    /* Runes beyond the 16-bit range become a surrogate pair: U+1F600 gives v = 0xF600, then 0xD83D
       and 0xDE00, stored as 3D D8 00 DE. */
    if (rune >= 0x10000) {
      int v = rune - 0x10000;
      int hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
      out[units * 2] = (unsigned char)hi;
      out[units * 2 + 1] = (unsigned char)(hi >> 8);
      out[units * 2 + 2] = (unsigned char)lo;
      out[units * 2 + 3] = (unsigned char)(lo >> 8);
      units += 2;
    } else {
      out[units * 2] = (unsigned char)rune;
      out[units * 2 + 1] = (unsigned char)(rune >> 8);
      units += 1;
    }
  }
  out[units * 2] = 0;
  out[units * 2 + 1] = 0;
  *bytes = (units + 1) * 2;
  return out;
}
