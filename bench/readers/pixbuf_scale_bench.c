/* What the viewer did before the streaming readers: gdk-pixbuf loads the
 * picture at 160 x 125 (its loaders hold the whole picture first).
 *   pixbuf_scale_bench in.png */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    GError* error = NULL;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(argv[1], 160, 125, FALSE, &error);
    if (!pixbuf) {
        fprintf(stderr, "%s: %s\n", argv[1], error ? error->message : "not loaded");
        return 1;
    }
    printf("%s: %d x %d\n", argv[1], gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    g_object_unref(pixbuf);
    return 0;
}
