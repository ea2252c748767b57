/* The floor of one Vintrel process: a static program that opens the file,
 * reads its first 64 KiB in one read, writes five short lines and ends.
 * Nothing Vintrel does for a RAW or a HEIF file can cost less than this,
 * and with the walks reading no more than the head of the file it should
 * cost little more. */
#include <fcntl.h>
#include <unistd.h>

static char buffer[64 * 1024];

int main(int argc, char** argv) {
    static const char lines[] = "Marke:  \nModell: \nDatum:  \nGr\xf6\xdf" "e:  0 x 0\nAusric: 0\n";
    if (argc != 2) return 10;
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 10;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (write(1, lines, sizeof lines - 1) < 0) return 10;
    return got > 0 ? 0 : 10;
}
