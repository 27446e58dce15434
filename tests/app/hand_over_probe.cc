// Test program for the hand-over through the launcher's own callback: claims
// `identifier` the way the launcher does (the shell's single-instance plug-in
// with on_second_instance), against an application that prints what is done
// to it. A first start prints "primary bus=<0|1>", then for each later start
// "handover cwd=<hex> token=<hex> args=<hex>,<hex>,...", one line per call the
// callback made ("emit <event> <payload>", "unminimize", "set_focus
// token=<hex>") and "end", until SIGTERM or 300 s. A later start prints
// "handed-over". Bytes are shown in hex so that every one can be compared.
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/second_instance.h"
#include "base/hex.h"
#include "shell/single_instance.h"

namespace {

using orvik::base::to_hex;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class PrintingWindow final : public orvik::shell::WindowControl {
 public:
  bool unminimize() override {
    say("unminimize");
    return true;
  }
  bool set_focus(const std::string& activation_token) override {
    say("set_focus token=" + to_hex(activation_token));
    return true;
  }
};

class PrintingApp final : public orvik::shell::ApplicationHandle {
 public:
  bool emit(std::string_view event, std::string json_payload) override {
    say("emit " + std::string(event) + " " + json_payload);
    return true;
  }
  orvik::shell::WindowControl* get_window(std::string_view label) override {
    return label == "main" ? &window_ : nullptr;
  }
  void exit(int) override {}

 private:
  PrintingWindow window_;
};

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  orvik::shell::Context context;
  context.config.identifier = argv[1];
  std::vector<std::string> args{argv[0]};
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);

  orvik::shell::SingleInstance instance(
      [](std::shared_ptr<orvik::shell::ApplicationHandle> app, orvik::shell::HandOver hand_over) {
        std::string line = "handover cwd=" + to_hex(hand_over.cwd) +
                           " token=" + to_hex(hand_over.activation_token) + " args=";
        for (std::size_t i = 0; i < hand_over.args.size(); ++i) {
          line += (i ? "," : "") + to_hex(hand_over.args[i]);
        }
        say(line);
        orvik::app::on_second_instance(std::move(app), std::move(hand_over));
        say("end");
      });
  if (auto code = instance.build(context, args, std::make_shared<PrintingApp>())) {
    say("handed-over");
    return *code;
  }
  say(std::string("primary bus=") + (instance.on_session_bus() ? "1" : "0"));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_timeout_add_seconds(300, quit, loop);
  g_main_loop_run(loop);
  return 0;
}
