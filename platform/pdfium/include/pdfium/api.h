/* The PDF engine's C interface, as the helper program calls it. The library is
 * loaded at run time and these functions are resolved by name, so the names,
 * argument orders and result conventions below are the contract.
 *
 * Conventions: handles are opaque pointers, NULL when absent; booleans are ints,
 * 0 for false; page indices are 0-based signed ints; page coordinates are PDF
 * user space (origin at the bottom left, y upward); device coordinates are
 * pixels with the origin at the top left. Nothing here is thread-safe: one
 * thread makes every call. */
#ifndef KESTRIN_PDFIUM_API_H
#define KESTRIN_PDFIUM_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FPDF_API __attribute__((visibility("default")))

typedef struct fpdf_document_t* FPDF_DOCUMENT;
typedef struct fpdf_page_t* FPDF_PAGE;
typedef struct fpdf_bitmap_t* FPDF_BITMAP;
typedef struct fpdf_link_t* FPDF_LINK;
typedef struct fpdf_action_t* FPDF_ACTION;
typedef struct fpdf_dest_t* FPDF_DEST;
typedef int FPDF_BOOL;
typedef unsigned int FPDF_DWORD;
typedef const char* FPDF_BYTESTRING;

/* A rectangle in page coordinates; for an annotation, top is the larger y. */
typedef struct FS_RECTF_ {
  float left;
  float top;
  float right;
  float bottom;
} FS_RECTF;

/* Reasons a document did not open (FPDF_GetLastError). */
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6

/* Bitmap layouts: bytes per pixel in memory order. */
#define FPDFBitmap_Unknown 0
#define FPDFBitmap_Gray 1
#define FPDFBitmap_BGR 2
#define FPDFBitmap_BGRx 3
#define FPDFBitmap_BGRA 4

/* Rendering flags. */
#define FPDF_ANNOT 0x01

/* Outcomes of a progressive rendering (FPDF_RenderPageBitmap_Start). */
#define FPDF_RENDER_READY 0
#define FPDF_RENDER_TOBECONTINUED 1
#define FPDF_RENDER_DONE 2
#define FPDF_RENDER_FAILED 3

/* Asked between steps of a progressive rendering whether to stop for now. */
typedef struct _IFSDK_PAUSE {
  int version;
  FPDF_BOOL (*NeedToPauseNow)(struct _IFSDK_PAUSE* pThis);
  void* user;
} IFSDK_PAUSE;

/* Action kinds (FPDFAction_GetType). */
#define PDFACTION_UNSUPPORTED 0
#define PDFACTION_GOTO 1
#define PDFACTION_REMOTEGOTO 2
#define PDFACTION_URI 3
#define PDFACTION_LAUNCH 4
#define PDFACTION_EMBEDDEDGOTO 5

FPDF_API void FPDF_InitLibrary(void);
FPDF_API void FPDF_DestroyLibrary(void);

/* Opens a document from memory that must stay valid until it is closed. The
 * password may be NULL. On failure gives NULL and records FPDF_GetLastError. */
FPDF_API FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size, FPDF_BYTESTRING password);
FPDF_API unsigned long FPDF_GetLastError(void);
FPDF_API int FPDF_GetPageCount(FPDF_DOCUMENT document);
/* 0 when the document's cross-reference table was unusable and had to be
 * rebuilt by scanning the file, as happens to a file cut short. */
FPDF_API FPDF_BOOL FPDF_DocumentHasValidCrossReferenceTable(FPDF_DOCUMENT document);
/* The value of the document information entry `tag` ("Title", "Author", ...)
 * as UTF-16LE with a 2-byte terminator; an absent entry is the empty text.
 * Gives the size in bytes, and copies only when buflen is at least that large.
 * 0 on a bad argument. */
FPDF_API unsigned long FPDF_GetMetaText(FPDF_DOCUMENT document, FPDF_BYTESTRING tag, void* buffer,
                                        unsigned long buflen);
FPDF_API void FPDF_CloseDocument(FPDF_DOCUMENT document);

FPDF_API FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
FPDF_API void FPDF_ClosePage(FPDF_PAGE page);
/* The page's size in points after its /Rotate is applied. */
FPDF_API float FPDF_GetPageWidthF(FPDF_PAGE page);
FPDF_API float FPDF_GetPageHeightF(FPDF_PAGE page);
/* /Rotate in clockwise quarter turns, 0 to 3; -1 when it cannot be told. */
FPDF_API int FPDFPage_GetRotation(FPDF_PAGE page);

/* The page's label as UTF-16LE with a 2-byte terminator. Gives the size in bytes
 * that the label needs, and copies it only when buflen is at least that large.
 * 0 when no /PageLabels range covers the page. */
FPDF_API unsigned long FPDF_GetPageLabel(FPDF_DOCUMENT document, int page_index, void* buffer, unsigned long buflen);

/* Walks the page's link annotations: from *start_pos, finds the next one, stores
 * it in *link_annot and sets *start_pos past it. 0 when there is none. */
FPDF_API FPDF_BOOL FPDFLink_Enumerate(FPDF_PAGE page, int* start_pos, FPDF_LINK* link_annot);
FPDF_API FPDF_BOOL FPDFLink_GetAnnotRect(FPDF_LINK link_annot, FS_RECTF* rect);
/* The link's own destination (its /Dest), resolved through named destinations. */
FPDF_API FPDF_DEST FPDFLink_GetDest(FPDF_DOCUMENT document, FPDF_LINK link);
FPDF_API FPDF_ACTION FPDFLink_GetAction(FPDF_LINK link);
FPDF_API unsigned long FPDFAction_GetType(FPDF_ACTION action);
FPDF_API FPDF_DEST FPDFAction_GetDest(FPDF_DOCUMENT document, FPDF_ACTION action);
/* The 0-based page a destination leads to, or -1. */
FPDF_API int FPDFDest_GetDestPageIndex(FPDF_DOCUMENT document, FPDF_DEST dest);

/* Maps a page point to the device rectangle (start, size) in which the page is
 * shown turned by `rotate` quarter turns clockwise; results are rounded. */
FPDF_API FPDF_BOOL FPDF_PageToDevice(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate,
                                     double page_x, double page_y, int* device_x, int* device_y);

/* A bitmap of the given layout; with first_scan NULL the library owns a zeroed
 * buffer and chooses the stride. */
FPDF_API FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
/* Fills a rectangle with the colour 0xAARRGGBB; 0 when nothing could be filled. */
FPDF_API FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                                       FPDF_DWORD color);
FPDF_API void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
FPDF_API int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
FPDF_API void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
/* Draws the page scaled to size_x x size_y with its top-left corner at (start_x,
 * start_y) of the bitmap, over what the bitmap holds. */
FPDF_API void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                                    int size_y, int rotate, int flags);
/* The same drawing, saying how it went: FPDF_RENDER_DONE, or
 * FPDF_RENDER_FAILED when the page could not be drawn whole (its content is
 * missing, cut short or unreadable), in which case the bitmap holds what could
 * be drawn. The drawing is never split into steps, so `pause` (which may be
 * NULL) is not consulted. Ended with FPDF_RenderPage_Close. */
FPDF_API int FPDF_RenderPageBitmap_Start(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                                         int size_y, int rotate, int flags, IFSDK_PAUSE* pause);
FPDF_API void FPDF_RenderPage_Close(FPDF_PAGE page);

/* Not PDFium's: for tests, how many times since it was loaded the library
 * has decoded a large image whole (`reductions` 0), or made a reduction of
 * one from its decoding (`reductions` 1), in all documents. */
FPDF_API unsigned long KP_ImageDecodes(int reductions);

#ifdef __cplusplus
}
#endif

#endif
