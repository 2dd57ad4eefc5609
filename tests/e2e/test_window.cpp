// The window under a real X server of the test's own (Xvfb), driven by
// xdotool as a user's mouse would be: the host pointer clicks PLAY and STOP
// where they are drawn, the program's own pointer moves move the host
// pointer, and the server's end during play switches the machine off. The
// program runs on the real clock; the card trace, read through a named pipe
// while it runs, tells the test what the program has done.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "e2e_support.h"
#include "tools/child_process.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
// Generous: a loaded two-core machine running the sanitizer builds.
constexpr auto PATIENCE = std::chrono::seconds(120);

// Xvfb on a display number it picks itself (-displayfd), killed at the end.
class VirtualDisplay {
  public:
    ~VirtualDisplay() { Kill(); }
    // False with the reason when no server can be started here.
    bool Start(std::string& why) {
        const std::string xvfb = FindInPath("Xvfb");
        if (xvfb.empty()) {
            why = "Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            why = "no pipe";
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The number comes once the server accepts connections.
        std::string number;
        const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
        for (char c = 0; SteadyClock::now() < deadline;) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            why = "Xvfb did not start";
            Kill();
            return false;
        }
        name = ":" + number;
        return true;
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string name;

  private:
    pid_t pid_ = -1;
};

// The card trace read through a named pipe as the program writes it.
class LiveTrace {
  public:
    explicit LiveTrace(const fs::path& fifo) {
        mkfifo(fifo.c_str(), 0600);
        // Opened for writing too, so that the pipe never reports an end,
        // whenever the program opens and closes it.
        fd_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        reader_ = std::thread([this] { Read(); });
    }
    ~LiveTrace() {
        stop_ = true;
        reader_.join();
        close(fd_);
    }
    // Waits until `count` lines after line `from` read `what` (the line
    // without its time, "> C 0A"); the index of the last of them, or -1.
    long WaitFor(const std::string& what, int count = 1, long from = -1) {
        const auto deadline = SteadyClock::now() + PATIENCE;
        while (SteadyClock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                int seen = 0;
                for (long i = from + 1; i < static_cast<long>(lines_.size()); ++i)
                    if (Event(lines_[i]) == what && ++seen == count) return i;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // The time of line i in microseconds.
    long long TimeOf(long i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::stoll(lines_.at(i));
    }
    std::string Tail() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string tail;
        for (size_t i = lines_.size() > 20 ? lines_.size() - 20 : 0; i < lines_.size(); ++i)
            tail += lines_[i] + "\n";
        return tail;
    }

  private:
    static std::string Event(const std::string& line) {
        const size_t blank = line.find(' ');
        return blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    void Read() {
        std::string partial;
        char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) continue;
            partial.append(buffer, static_cast<size_t>(n));
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
                lines_.push_back(partial.substr(0, end));
                partial.erase(0, end + 1);
            }
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

class WindowEndToEnd : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        std::string why;
        if (!display.Start(why)) GTEST_SKIP() << why;
        if (FindInPath("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        CopyData();
        RunResult r = RunCommand(std::string(WRITE_TEST_SONGS) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The machine's display is ours; the software renderer needs no GL,
        // and a process whose display was taken away cannot free what SDL
        // holds, so leaks are not looked for.
        setenv("DISPLAY", display.name.c_str(), 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        const std::string tsan = std::string("suppressions=") + SOURCE_DIR + "/tests/tsan.supp";
        setenv("TSAN_OPTIONS", tsan.c_str(), 1);
        trace = std::make_unique<LiveTrace>(dir / "trace.fifo");
    }
    void TearDown() override {
        program.reset();
        trace.reset();
        display.Kill();
        unsetenv("DISPLAY");
        EndToEndTest::TearDown();
    }
    // Past the title, then the song loaded from the LOAD menu; keys typed by
    // the script on the real clock, the rest is the test's.
    std::string Load(const std::string& song) {
        RunResult list = RunCommand(std::string(KALTOOL) + " list " + (dir / "kal").string(), dir);
        std::string s = "wait 300\nkey Space\nwait 200\nkey l\nkey s\nkey Right\n";
        std::istringstream names(list.out);
        for (std::string name; std::getline(names, name) && name != song;) s += "key Down\n";
        return s + "key Enter\n";
    }
    void StartProgram(const std::string& script) {
        const std::vector<std::string> argv = {KALIMBORATRON,
                                               "--start-dir",
                                               dir.string(),
                                               "--window",
                                               "--realtime",
                                               "--scale",
                                               "1",
                                               "--script",
                                               Script(script).string(),
                                               "--midi-out",
                                               "log:" + (dir / "midi.log").string(),
                                               "--mpu-trace",
                                               (dir / "trace.fifo").string()};
        program = std::make_unique<Child>(argv, (dir / "output.txt").string());
    }
    // The controller resets that end a load: eight on each of 16 channels.
    long WaitForTheLoad() { return trace->WaitFor("> C D7", 128); }
    std::string Xdotool(const std::string& arguments) {
        return RunCommand("timeout -s KILL 120 xdotool " + arguments, dir).out;
    }
    std::string Window() {
        std::string id = Xdotool("search --sync --onlyvisible --name '^KALIMBORATRON$'");
        return id.substr(0, id.find('\n'));
    }
    // X=... Y=... lines of xdotool's --shell output.
    static std::map<std::string, int> Values(const std::string& shell) {
        std::map<std::string, int> values;
        std::istringstream in(shell);
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos && eq + 1 < line.size() && std::isdigit(line[eq + 1]))
                values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
        }
        return values;
    }
    // The window pixel that shows picture row y (640 × 350 shown as 640 × 480).
    static int WindowRow(int y) { return (y * 480 + 349) / 350; }
    void ClickAt(const std::string& window, int x, int y) {
        Xdotool("mousemove --sync --window " + window + " " + std::to_string(x) + " " +
                std::to_string(WindowRow(y)) + " click 1");
    }
    // Note messages of the MIDI log: time, status, key, velocity.
    struct Note {
        long long timeUs;
        int status, key, velocity;
    };
    std::vector<Note> Notes() const {
        std::vector<Note> notes;
        std::istringstream in(ReadFile(dir / "midi.log"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            Note n{};
            std::string a, b, c;
            if (!(words >> n.timeUs >> a >> b >> c) || a.size() != 2) continue;
            n.status = std::stoi(a, nullptr, 16);
            n.key = std::stoi(b, nullptr, 16);
            n.velocity = std::stoi(c, nullptr, 16);
            if ((n.status & 0xE0) == 0x80) notes.push_back(n);
        }
        return notes;
    }
    void ExpectNoNoteLeftSounding() const {
        std::map<int, bool> sounding;
        for (const Note& n : Notes())
            sounding[(n.status & 0x0F) * 128 + n.key] = (n.status & 0xF0) == 0x90 && n.velocity > 0;
        for (auto [key, on] : sounding)
            EXPECT_FALSE(on) << "channel " << key / 128 + 1 << " key " << key % 128 << " left on";
    }
    VirtualDisplay display;
    std::unique_ptr<LiveTrace> trace;
    std::unique_ptr<Child> program;
};

TEST_F(WindowEndToEnd, TheHostPointerClicksPlayAndStopWhereTheyAreDrawn) {
    // LOOP plays until it is stopped: a note at the start of each bar.
    StartProgram(Load("LOOP"));
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    const long loaded = WaitForTheLoad();
    ASSERT_GE(loaded, 0) << trace->Tail();
    ClickAt(window, 295, 290);  // PLAY
    const long started = trace->WaitFor("> C 0A", 1, loaded);
    ASSERT_GE(started, 0) << trace->Tail();
    ASSERT_GE(trace->WaitFor("> D 90", 1, started), 0) << trace->Tail();
    ClickAt(window, 240, 300);  // STOP
    const long stopped = trace->WaitFor("> C 05", 1, started);
    ASSERT_GE(stopped, 0) << trace->Tail();
    const long long stopUs = trace->TimeOf(stopped);
    program->Stop();
    EXPECT_EQ(program->ExitCode(), 128 + SIGTERM) << ReadFile(dir / "output.txt");
    const std::vector<Note> notes = Notes();
    ASSERT_FALSE(notes.empty());
    for (const Note& n : notes) {
        EXPECT_TRUE(n.velocity == 0 || n.timeUs <= stopUs) << "a note after STOP at " << n.timeUs;
    }
    ExpectNoNoteLeftSounding();
}

TEST_F(WindowEndToEnd, TheProgramsOwnMoveMovesTheHostPointer) {
    // The title puts the pointer at (487, 205).
    StartProgram("wait 100000\n");
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    const std::map<std::string, int> at = Values(Xdotool("getwindowgeometry --shell " + window));
    const int wantX = at.at("X") + 487, wantY = at.at("Y") + WindowRow(205);
    std::map<std::string, int> pointer;
    const auto deadline = SteadyClock::now() + PATIENCE;
    while (SteadyClock::now() < deadline) {
        pointer = Values(Xdotool("getmouselocation --shell"));
        if (pointer["X"] == wantX && pointer["Y"] == wantY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(pointer["X"], wantX);
    EXPECT_EQ(pointer["Y"], wantY);
}

TEST_F(WindowEndToEnd, TheDisplayGoingAwayDuringPlaySwitchesTheMachineOff) {
    // HOLD holds one note for 16 s: it sounds when the server goes.
    StartProgram(Load("HOLD") + "wait 500\nkey p\n");
    ASSERT_FALSE(Window().empty());
    const long loaded = WaitForTheLoad();
    ASSERT_GE(loaded, 0) << trace->Tail();
    const long started = trace->WaitFor("> C 0A", 1, loaded);
    ASSERT_GE(started, 0) << trace->Tail();
    const long noteOn = trace->WaitFor("> D 90", 1, started);
    ASSERT_GE(noteOn, 0) << trace->Tail();
    // A clock-to-host message after it: the note has left the card.
    ASSERT_GE(trace->WaitFor("< FD", 1, noteOn), 0) << trace->Tail();
    display.Kill();
    const auto killed = SteadyClock::now();
    while (program->Running() && SteadyClock::now() - killed < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - killed).count();
    ASSERT_FALSE(program->Running()) << "still running 30 s after the display went";
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(program->ExitCode(), 1);
    const std::string output = ReadFile(dir / "output.txt");
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find("kalimboratron: the display has gone"), std::string::npos) << output;
    const std::vector<Note> notes = Notes();
    ASSERT_FALSE(notes.empty()) << "the MIDI log was not written";
    EXPECT_EQ(notes.front().status, 0x90);
    EXPECT_EQ(notes.front().key, 60);
    ExpectNoNoteLeftSounding();
}

TEST_F(WindowEndToEnd, AltBackspaceTypedInTheWindowUndoesADel) {
    // NOTES: track 1 has two bars. With the pointer kept on its bar 1: Del
    // and Alt+Backspace, saved: the song as it was; Del again, saved: one bar.
    const std::string kaltool = std::string(KALTOOL) + " dump " + (dir / "kal").string() + " NOTES";
    const std::string before = RunCommand(kaltool, dir).out;
    ASSERT_NE(before.find("  bar 2\n"), std::string::npos) << before;
    auto times = [&] {
        std::map<std::string, fs::file_time_type> t;
        for (const auto& e : fs::directory_iterator(dir / "kal"))
            t[e.path().filename().string()] = fs::last_write_time(e.path());
        return t;
    };
    StartProgram(Load("NOTES"));
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    ASSERT_GE(WaitForTheLoad(), 0) << trace->Tail();
    Xdotool("mousemove --sync --window " + window + " 465 " + std::to_string(WindowRow(41)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Keys are taken in the order typed; a save rewrites the song's files.
    auto typeAndSave = [&](const std::string& keys) {
        const auto saved = times();
        Xdotool("key --window " + window + " --delay 300 " + keys + " v s");
        const auto deadline = SteadyClock::now() + PATIENCE;
        while (times() == saved && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return RunCommand(kaltool, dir).out;
    };
    const std::string undone = typeAndSave("Delete alt+BackSpace");
    const std::string deleted = typeAndSave("Delete");
    program->Stop();
    EXPECT_EQ(undone, before);
    EXPECT_NE(deleted, before);
    const size_t track1 = deleted.find("track 1\n");
    ASSERT_NE(track1, std::string::npos) << deleted;
    const std::string kept = deleted.substr(track1, deleted.find("track ", track1 + 1) - track1);
    EXPECT_EQ(kept.find("  bar 2\n"), std::string::npos) << kept;
}

}  // namespace
