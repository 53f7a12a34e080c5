/* The least a program can do to hold a camera's calibration, as the yardstick of the runner's
 * restore: keep the capture node open, subscribed to its control events, sleep in poll for
 * POLLPRI, and when an event tells a calibrated control at another value, write the calibration
 * back with VIDIOC_S_CTRL in the runner's order. Prints "ready" once subscribed and calibrated,
 * "restored" after each restore's last write; ends when its standard input does.
 * Usage: tando-minimal-restorer /dev/videoN */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

static const struct v4l2_control kCalibration[] = {
    {V4L2_CID_AUTO_WHITE_BALANCE, 0}, {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800},
    {V4L2_CID_AUTO_WHITE_BALANCE, 0}, {V4L2_CID_CONTRAST, 1},
    {V4L2_CID_SATURATION, 50},        {V4L2_CID_BACKLIGHT_COMPENSATION, 0},
};
static const int kWrites = sizeof kCalibration / sizeof kCalibration[0];

static int differs(const struct v4l2_event* event) {
    for (int i = 0; i < kWrites; ++i) {
        if (kCalibration[i].id == event->id) {
            return kCalibration[i].value != event->u.ctrl.value;
        }
    }
    return 0;
}

static void calibrate(int fd) {
    for (int i = 0; i < kWrites; ++i) {
        struct v4l2_control control = kCalibration[i];
        ioctl(fd, VIDIOC_S_CTRL, &control);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s /dev/videoN\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    for (int i = 0; i < kWrites; ++i) {
        struct v4l2_event_subscription subscription = {0};
        subscription.type = V4L2_EVENT_CTRL;
        subscription.id = kCalibration[i].id;
        if (ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) != 0) {
            perror("VIDIOC_SUBSCRIBE_EVENT");
            return 1;
        }
    }
    calibrate(fd);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        struct pollfd waits[2] = {{fd, POLLPRI, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            continue;
        }
        if (waits[1].revents != 0 || (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            return 0;
        }
        int changed = 0;
        struct v4l2_event event;
        while (ioctl(fd, VIDIOC_DQEVENT, &event) == 0) {
            changed |= event.type == V4L2_EVENT_CTRL &&
                       (event.u.ctrl.changes & V4L2_EVENT_CTRL_CH_VALUE) && differs(&event);
        }
        if (changed) {
            calibrate(fd);
            printf("restored\n");
            fflush(stdout);
        }
    }
}
