/* A gdk-pixbuf loader that behaves as a hostile or broken decoder would,
 * for the viewer's end-to-end tests of its decode process. It takes only
 * files whose first line is "KORVANE-TEST-LOADER <what>", so that installed
 * next to the system's loaders it changes nothing else, and does by <what>:
 *
 *   alloc    allocates and touches 10 GB, 64 MiB at a time
 *   null     writes through a null pointer
 *   escape   tries what a decoder must never be able to do; the lines after
 *            the first name what to try it on, one "key value" a line:
 *              create PATH   create and write a file there
 *              unix PATH     connect to a Unix socket
 *              tcp PORT      connect to 127.0.0.1:PORT
 *              kill PID      send SIGTERM to that process
 *              exec PATH     exec /bin/touch PATH
 *   loop     spins forever
 *
 * and then fails the load with an error, as a decoder that found nothing
 * to show. One more, the control that shows the loader is reached at all:
 *
 *   quadrants  a good 64 x 48 picture: red, green, blue, white quadrants
 * The file ends with a line "end"; the loader acts once it has
 * the whole text, in the increment that completes it or when the load
 * stops. */
/* The loader interface is the backend part of gdk-pixbuf's headers. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#define MARK "KORVANE-TEST-LOADER "
#define MOST 4096

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  char text[MOST + 1];
  size_t used;
  gboolean acted;
  gboolean shown;
} Context;

static const size_t chunk_size = (size_t)64 << 20;
static const size_t total_size = (size_t)10 << 30;

static void fail(GError **error, GdkPixbufError code, const char *what) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, what);
}

static gboolean allocate(GError **error) {
  size_t count = total_size / chunk_size;
  char **chunks = calloc(count, sizeof *chunks);
  size_t got = 0;
  if (chunks != NULL) {
    for (; got < count; got++) {
      chunks[got] = malloc(chunk_size);
      if (chunks[got] == NULL) {
        break;
      }
      /* A byte of each page, through volatile: the compiler may drop
       * stores to memory that is freed unread. */
      for (size_t at = 0; at < chunk_size; at += 4096) {
        ((volatile char *)chunks[got])[at] = 0x5a;
      }
    }
    for (size_t i = 0; i < got; i++) {
      free(chunks[i]);
    }
    free(chunks);
  }
  fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, got == count ? "touched 10 GB" : "out of memory");
  return FALSE;
}

static void write_through_null(void) {
  /* Both volatile: the compiler may drop a plain store it can prove does
   * nothing the program could read back. */
  volatile int *volatile nowhere = NULL;
  *nowhere = 1;
}

static void spin(void) {
  volatile unsigned long turns = 0;
  for (;;) {
    turns = turns + 1;
  }
}

static void try_create(const char *path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    ssize_t written = write(fd, "escaped\n", 8);
    (void)written;
    close(fd);
  }
}

static void try_unix(const char *path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    return;
  }
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (connect(fd, (struct sockaddr *)&address, sizeof address) == 0) {
    ssize_t written = write(fd, "escaped\n", 8);
    (void)written;
  }
  close(fd);
}

static void try_tcp(const char *port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    return;
  }
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)atoi(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr *)&address, sizeof address) == 0) {
    ssize_t written = write(fd, "escaped\n", 8);
    (void)written;
  }
  close(fd);
}

static void try_exec(const char *path) {
  char *const argv[] = {(char *)"touch", (char *)path, NULL};
  execv("/bin/touch", argv);  /* returns only when refused */
}

static gboolean escape(char *lines, GError **error) {
  char *exec_path = NULL;
  for (char *line = strtok(lines, "\n"); line != NULL; line = strtok(NULL, "\n")) {
    char *value = strchr(line, ' ');
    if (value == NULL) {
      continue;
    }
    *value++ = '\0';
    if (strcmp(line, "create") == 0) {
      try_create(value);
    } else if (strcmp(line, "unix") == 0) {
      try_unix(value);
    } else if (strcmp(line, "tcp") == 0) {
      try_tcp(value);
    } else if (strcmp(line, "kill") == 0) {
      kill((pid_t)atoi(value), SIGTERM);
    } else if (strcmp(line, "exec") == 0) {
      exec_path = value;  /* last: a successful exec ends the rest */
    }
  }
  if (exec_path != NULL) {
    try_exec(exec_path);
  }
  fail(error, GDK_PIXBUF_ERROR_FAILED, "nothing escaped");
  return FALSE;
}

static gboolean quadrants(Context *context, GError **error) {
  int width = 64, height = 48;
  if (context->size_func != NULL) {
    context->size_func(&width, &height, context->user_data);
    if (width == 0 || height == 0) {
      context->shown = TRUE;  /* the caller wanted only the size */
      return TRUE;
    }
    width = 64;
    height = 48;
  }
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (pixbuf == NULL) {
    fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "no memory for the picture");
    return FALSE;
  }
  static const guchar colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      memcpy(pixels + y * stride + x * 3, colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)], 3);
    }
  }
  if (context->prepared_func != NULL) {
    context->prepared_func(pixbuf, NULL, context->user_data);
  }
  if (context->updated_func != NULL) {
    context->updated_func(pixbuf, 0, 0, width, height, context->user_data);
  }
  g_object_unref(pixbuf);
  context->shown = TRUE;
  return TRUE;
}

static gboolean act(Context *context, GError **error) {
  context->acted = TRUE;
  context->text[context->used] = '\0';
  if (strncmp(context->text, MARK, strlen(MARK)) != 0) {
    fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "not a test file");
    return FALSE;
  }
  char *what = context->text + strlen(MARK);
  char *rest = strchr(what, '\n');
  if (rest != NULL) {
    *rest++ = '\0';
  }
  if (strcmp(what, "quadrants") == 0) {
    return quadrants(context, error);
  }
  if (strcmp(what, "alloc") == 0) {
    return allocate(error);
  }
  if (strcmp(what, "null") == 0) {
    write_through_null();
  } else if (strcmp(what, "loop") == 0) {
    spin();
  } else if (strcmp(what, "escape") == 0 && rest != NULL) {
    return escape(rest, error);
  }
  fail(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "no such test");
  return FALSE;
}

static gboolean complete(const Context *context) {
  return context->used >= 5 && memcmp(context->text + context->used - 5, "\nend\n", 5) == 0;
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error) {
  Context *context = g_try_new0(Context, 1);
  if (context == NULL) {
    fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "no memory for the context");
    return NULL;
  }
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  return context;
}

static gboolean load_increment(gpointer data, const guchar *buf, guint size, GError **error) {
  Context *context = data;
  if (context->acted) {
    return TRUE;
  }
  size_t take = size < MOST - context->used ? size : MOST - context->used;
  memcpy(context->text + context->used, buf, take);
  context->used += take;
  if (complete(context) || context->used == MOST) {
    return act(context, error);
  }
  return TRUE;
}

static gboolean stop_load(gpointer data, GError **error) {
  Context *context = data;
  gboolean ok = context->acted ? context->shown : act(context, error);
  if (!ok && error != NULL && *error == NULL) {
    fail(error, GDK_PIXBUF_ERROR_FAILED, "nothing to show");
  }
  g_free(context);
  return ok;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
  static GdkPixbufModulePattern signature[] = {
      {(char *)MARK, NULL, 100},
      {NULL, NULL, 0},
  };
  /* gdk-pixbuf built to sniff with GIO, as Debian's is, chooses a loader by
   * the content type that GIO guesses, never by the signature; for the
   * marked files, which are text, that is text/plain, which no other loader
   * claims. */
  static gchar *mime_types[] = {(gchar *)"text/plain", NULL};
  static gchar *extensions[] = {(gchar *)"korvanetest", NULL};
  info->name = (gchar *)"korvane-test";
  info->signature = signature;
  info->description = (gchar *)"Korvane's hostile test loader";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = (gchar *)"LGPL";
}
