/* Another program's reset of a camera's white balance, as Chromium does it on Linux each time a
 * page starts a stream: automatic off, then on, with VIDIOC_S_CTRL on a handle of its own. Ends
 * once both writes are answered; status 1, with the reason, when one is refused.
 * Usage: tando-wb-auto-reset /dev/videoN */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s /dev/videoN\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    for (int value = 0; value <= 1; ++value) {
        struct v4l2_control control = {V4L2_CID_AUTO_WHITE_BALANCE, value};
        if (ioctl(fd, VIDIOC_S_CTRL, &control) != 0) {
            perror("VIDIOC_S_CTRL");
            return 1;
        }
    }
    close(fd);
    return 0;
}
