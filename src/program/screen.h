// What the program shows: the animated title, the banner and the progress
// line (the screens), and the usage text and the messages. A run over files
// shows all of it on standard output; a filter shows its screens on
// standard error when that is a terminal, its messages there always. On a
// terminal the title and every banner clear the screen first; into a pipe
// the same text goes without the clearing. The plain words that say why
// (hints) are for a person only: they go where the screens go, and only
// on a terminal.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrix {

// The title line reads kTitle then kTitleEnd; the animation draws kTitle
// alone, one frame over the other, and adds kTitleEnd once it has settled.
inline constexpr std::string_view kTitle = "The Quorvanel";
inline constexpr std::string_view kTitleEnd = " ][";
inline constexpr int kTitleLength = static_cast<int>(kTitle.size());
inline constexpr int kFrames = 53;
inline constexpr const char* kEditionNotice = "Scrambles text for the mail - Edition 1.0";

// Frame k of the animation, 0 <= k < kFrames; frame 52 is the title.
std::array<char, kTitleLength> title_frame(int k);
// The frame from which position p shows its title character for good.
int settle_frame(int p);

// The whole text of each screen, clear-screen sequence aside.
std::string title_text();
std::string banner_text();
std::string usage_text();
// Beneath the usage text on a terminal: the password's other forms.
std::string password_forms_text();

class Screen {
 public:
  using Writer = std::function<void(std::string_view)>;

  // `screens` takes the screens' text and `messages` the usage text and the
  // messages; on a terminal `clear` clears the screen before the title and
  // every banner.
  Screen(bool terminal, Writer screens, Writer messages, std::function<void()> clear)
      : terminal_(terminal), screens_(std::move(screens)), messages_(std::move(messages)), clear_(std::move(clear)) {}

  bool is_terminal() const { return terminal_; }
  void show_title() const;
  // On a terminal the banner clears the screen, so it shows every caution
  // given so far again below itself; piped output keeps each where it was
  // given.
  void show_banner() const;
  void show_usage() const;
  // A progress line, where the cursor stands.
  void show(std::string_view text) const;
  // A message, where the cursor stands.
  void show_message(std::string_view text) const;
  // Plain words beneath a message, on a terminal only.
  void show_hint(std::string_view text) const;
  // A caution the user must still see when the run ends, with its hint.
  void show_caution(std::string_view text, std::string_view hint);

 private:
  bool terminal_;
  Writer screens_;
  Writer messages_;
  std::function<void()> clear_;
  std::vector<std::string> cautions_;  // in the order given, repeats kept, with their hints
};

}  // namespace veltrix
