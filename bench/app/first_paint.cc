// Measures a window program from the outside: starts it, polls one pixel of
// the X root window until it turns bright (the page has painted there), then
// waits for the program to settle and reports the resident memory of it and
// its child processes (the web view's processes). Prints one line:
//   first_paint_ms=<n> rss_main_kib=<n> rss_children_kib=<n>
// Usage: first_paint <x> <y> <settle seconds> -- <program> [args...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// Every descendant of `root`.
std::set<pid_t> descendants(pid_t root) {
  std::set<pid_t> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0 || found.contains(pid)) continue;
      if (found.contains(parent_of(pid))) {
        found.insert(pid);
        grew = true;
      }
    }
    closedir(dir);
  }
  found.erase(root);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr, "usage: %s <x> <y> <settle s> -- <program> [args]\n", argv[0]);
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const int settle = std::atoi(argv[3]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // The program's own output (its peer id, log lines) stays out of ours.
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(argv[5], argv + 5);
    _exit(127);
  }
  long paint_ms = -1;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    if (r + g + b > 150) {
      paint_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  long children = 0;
  for (pid_t pid : descendants(child)) children += rss_kib(pid);
  std::printf("first_paint_ms=%ld rss_main_kib=%ld rss_children_kib=%ld\n", paint_ms,
              rss_kib(child), children);
  std::fflush(stdout);
  kill(-child, SIGTERM);
  waitpid(child, nullptr, 0);
  return paint_ms < 0 ? 1 : 0;
}
