/* Link annotations, their actions and where their destinations lead. Handles
 * are MuPDF objects borrowed from the open document. */
#include <string.h>

#include "internal.h"

/* Turns a link, action or destination handle back into the object it points to. No reference is
   taken when handles are given out, so they must not be dropped by the caller or used after the
   document closes. */
#define AS_OBJ(handle) ((pdf_obj*)(void*)(handle))

/* *start_pos is an index into /Annots, not a count of links. With a text note, a link, a widget
   and a link, calls starting from 0 give entry 1 and position 2, then entry 3 and position 4, then
   0. When nothing is found, both outputs keep their values. */
FPDF_BOOL FPDFLink_Enumerate(FPDF_PAGE page, int* start_pos, FPDF_LINK* link_annot) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || page == NULL || start_pos == NULL || link_annot == NULL) return 0;
  FPDF_BOOL found = 0;
  fz_var(found);
  fz_try(ctx) {
    pdf_obj* annots = pdf_dict_get(ctx, page->page->obj, PDF_NAME(Annots));
    int n = pdf_array_len(ctx, annots);
    for (int i = *start_pos < 0 ? 0 : *start_pos; i < n; ++i) {
      pdf_obj* annot = pdf_array_get(ctx, annots, i);
      if (pdf_is_dict(ctx, annot) && pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link))) {
        *start_pos = i + 1;
        *link_annot = (FPDF_LINK)(void*)annot;
        found = 1;
        break;
      }
    }
  }
  fz_catch(ctx) { found = 0; }
  return found;
}

/* Gives the rectangle in the coordinates stored in the file, without applying the page's rotation
   or unit. *rect is written only when /Rect has exactly four numbers. */
FPDF_BOOL FPDFLink_GetAnnotRect(FPDF_LINK link_annot, FS_RECTF* rect) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || link_annot == NULL || rect == NULL) return 0;
  FPDF_BOOL ok = 0;
  fz_var(ok);
  fz_try(ctx) {
    pdf_obj* box = pdf_dict_get(ctx, AS_OBJ(link_annot), PDF_NAME(Rect));
    if (pdf_array_len(ctx, box) == 4) {
      float v[4];
      int numbers = 1;
      for (int i = 0; i < 4; ++i) {
        pdf_obj* item = pdf_array_get(ctx, box, i);
        /* Once one entry is not a number this stays 0, and the whole rectangle is refused. */
        numbers = numbers && pdf_is_number(ctx, item);
        v[i] = pdf_to_real(ctx, item);
      }
      if (numbers) {
        /* The file may give any two opposite corners: 200 700 100 680 becomes left 100, right 200,
           bottom 680, top 700. */
        rect->left = fz_min(v[0], v[2]);
        rect->right = fz_max(v[0], v[2]);
        rect->bottom = fz_min(v[1], v[3]);
        rect->top = fz_max(v[1], v[3]);
        ok = 1;
      }
    }
  }
  fz_catch(ctx) { ok = 0; }
  return ok;
}

/* A named destination: first in the name tree of the catalog's /Names, then in
 * the older /Dests dictionary; names and strings are looked up alike. */
static pdf_obj* lookup_named(fz_context* ctx, pdf_document* doc, pdf_obj* needle) {
  pdf_obj* key = NULL;
  pdf_obj* found = NULL;
  fz_var(key);
  fz_var(found);
  fz_try(ctx) {
    /* The name tree is keyed by strings, so a name is copied into a new string; a string is kept
       instead, so that the single drop below is right for both. */
    if (pdf_is_name(ctx, needle)) {
      const char* name = pdf_to_name(ctx, needle);
      key = pdf_new_string(ctx, name, strlen(name));
    } else {
      key = pdf_keep_obj(ctx, needle);
    }
    found = pdf_lookup_name(ctx, doc, PDF_NAME(Dests), key);
    if (found == NULL) {
      pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
      pdf_obj* dests = pdf_dict_get(ctx, root, PDF_NAME(Dests));
      if (pdf_is_dict(ctx, dests)) found = pdf_dict_gets(ctx, dests, pdf_to_str_buf(ctx, key));
    }
  }
  fz_always(ctx) { pdf_drop_obj(ctx, key); }
  /* Passed on to the exported callers, whose own fz_catch turns it into NULL. */
  fz_catch(ctx) { fz_rethrow(ctx); }
  return found;
}

/* An explicit destination array, looked up by name when it is given as one. */
static pdf_obj* resolve_dest(fz_context* ctx, pdf_document* doc, pdf_obj* dest) {
  /* The order matters: a lookup may give a dictionary that holds the array under /D, so the
     dictionary test follows it. A name that leads to another name is not followed further and ends
     as NULL. */
  if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest)) dest = lookup_named(ctx, doc, dest);
  if (pdf_is_dict(ctx, dest)) dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
  return pdf_is_array(ctx, dest) ? dest : NULL;
}

/* Looks only at the link's own /Dest. A link that works through an action gives NULL here; its
   target comes from FPDFLink_GetAction and then FPDFAction_GetDest. */
FPDF_DEST FPDFLink_GetDest(FPDF_DOCUMENT document, FPDF_LINK link) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || document == NULL || link == NULL) return NULL;
  pdf_obj* dest = NULL;
  fz_var(dest);
  fz_try(ctx) {
    pdf_obj* raw = pdf_dict_get(ctx, AS_OBJ(link), PDF_NAME(Dest));
    if (raw != NULL) dest = resolve_dest(ctx, document->doc, raw);
  }
  fz_catch(ctx) { dest = NULL; }
  return (FPDF_DEST)(void*)dest;
}

FPDF_ACTION FPDFLink_GetAction(FPDF_LINK link) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || link == NULL) return NULL;
  pdf_obj* action = NULL;
  fz_var(action);
  fz_try(ctx) {
    action = pdf_dict_get(ctx, AS_OBJ(link), PDF_NAME(A));
    /* An entry that is no dictionary is reported as no action, so the action functions are handed
       dictionaries only. */
    if (!pdf_is_dict(ctx, action)) action = NULL;
  }
  fz_catch(ctx) { action = NULL; }
  return (FPDF_ACTION)(void*)action;
}

unsigned long FPDFAction_GetType(FPDF_ACTION action) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || action == NULL) return PDFACTION_UNSUPPORTED;
  unsigned long type = PDFACTION_UNSUPPORTED;
  fz_var(type);
  fz_try(ctx) {
    const char* kind = pdf_dict_get_name(ctx, AS_OBJ(action), PDF_NAME(S));
    if (kind == NULL) kind = "";
    /* Exact, case-sensitive matches; any other kind keeps the unsupported value set above. */
    if (strcmp(kind, "GoTo") == 0) type = PDFACTION_GOTO;
    else if (strcmp(kind, "GoToR") == 0) type = PDFACTION_REMOTEGOTO;
    else if (strcmp(kind, "URI") == 0) type = PDFACTION_URI;
    else if (strcmp(kind, "Launch") == 0) type = PDFACTION_LAUNCH;
    else if (strcmp(kind, "GoToE") == 0) type = PDFACTION_EMBEDDEDGOTO;
  }
  fz_catch(ctx) { type = PDFACTION_UNSUPPORTED; }
  return type;
}

FPDF_DEST FPDFAction_GetDest(FPDF_DOCUMENT document, FPDF_ACTION action) {
  unsigned long type = FPDFAction_GetType(action);
  /* The type test also covers a NULL action and a library that is not initialised, since
     FPDFAction_GetType answers unsupported for both; kp_ctx can therefore be used below without
     its own test. */
  if (document == NULL || (type != PDFACTION_GOTO && type != PDFACTION_REMOTEGOTO && type != PDFACTION_EMBEDDEDGOTO)) {
    return NULL;
  }
  fz_context* ctx = kp_ctx;
  pdf_obj* dest = NULL;
  fz_var(dest);
  fz_try(ctx) { dest = resolve_dest(ctx, document->doc, pdf_dict_get(ctx, AS_OBJ(action), PDF_NAME(D))); }
  fz_catch(ctx) { dest = NULL; }
  return (FPDF_DEST)(void*)dest;
}

/* Reads the first element of a destination array, which is either a page number or a page object.
   Anything else, and any failure, gives -1. */
int FPDFDest_GetDestPageIndex(FPDF_DOCUMENT document, FPDF_DEST dest) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || document == NULL || dest == NULL) return -1;
  int index = -1;
  fz_var(index);
  fz_try(ctx) {
    pdf_obj* target = pdf_array_get(ctx, AS_OBJ(dest), 0);
    /* The number is passed on as stored and is not compared with this document's page count. */
    if (pdf_is_number(ctx, target)) {
      /* Destinations into other documents name the page by its number. */
      index = pdf_to_int(ctx, target);
    } else if (pdf_is_dict(ctx, target)) {
      /* A page object has to be searched for in the page tree to learn its index. */
      index = pdf_lookup_page_number(ctx, document->doc, target);
    }
  }
  fz_catch(ctx) { index = -1; }
  /* Callers get one value for failure, whatever negative number the file or the lookup gave. */
  return index < 0 ? -1 : index;
}
