// The visible page as the monitor shows it, with the mouse pointer: composed
// here for the window and for PNG screenshots alike.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/video_internal.h"

namespace {

// Composes one picture from the visible page and the pointer, then turns it into RGB bytes.
// ComposeVisibleFrame copies the page's colour indices, has DrawMousePointer change that copy, and
// only then looks up colours, because the pointer masks work on indices. WriteScreenshot saves the
// composed RGB bytes as a PNG.
constexpr int POINTER_SIZE = 16;

}  // namespace

void DrawMousePointer(uint8_t* pixels, int width, int height, const MouseCursorView& cursor,
                      uint8_t colourMask) {
    // The hot spot lands on the cursor position, so the corner may be off screen: x 0 with hotX 5
    // gives left -5, and columns 0 to 4 are skipped below.
    int left = cursor.x - cursor.hotX, top = cursor.y - cursor.hotY;
    for (int row = 0; row < POINTER_SIZE; ++row) {
        int y = top + row;
        if (y < 0 || y >= height) continue;
        for (int column = 0; column < POINTER_SIZE; ++column) {
            int x = left + column;
            if (x < 0 || x >= width) continue;
            uint16_t bit = static_cast<uint16_t>(0x8000u >> column);
            uint8_t& pixel = pixels[static_cast<size_t>(y) * width + x];
            // A clear screen bit blacks the pixel out first, then a set cursor bit inverts it
            // within colourMask. Clear and set gives colourMask itself; set and set inverts the
            // page.
            if (!(cursor.screenMask[row] & bit)) pixel = 0;
            if (cursor.cursorMask[row] & bit) pixel ^= colourMask;
        }
    }
}

void ComposeVisibleFrame(ComposedFrame& frame) {
    FrameView view = VisiblePage();
    size_t count = static_cast<size_t>(view.width) * static_cast<size_t>(view.height);
    frame.width = view.width;
    frame.height = view.height;
    // A copy, so that the pointer never gets drawn into the page itself.
    frame.indices.assign(view.pixels, view.pixels + count);
    MouseCursorView cursor = CurrentMouseCursor();
    if (view.graphics && cursor.visible)
        DrawMousePointer(frame.indices.data(), view.width, view.height, cursor,
                         VisibleColourMask());
    Rgb colours[PALETTE_SIZE];
    VisibleColours(colours);
    frame.rgb.resize(count * 3);
    uint8_t* out = frame.rgb.data();
    for (uint8_t index : frame.indices) {
        // The remainder keeps any index inside the colour table.
        const Rgb& c = colours[index % PALETTE_SIZE];
        *out++ = c.red;
        *out++ = c.green;
        *out++ = c.blue;
    }
}

bool WriteScreenshot(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "kalimboratron: a screenshot needs a file name\n");
        return false;
    }
    ComposedFrame frame;
    ComposeVisibleFrame(frame);
    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "kalimboratron: cannot write the screenshot '%s': %s\n", path,
                     std::strerror(errno));
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(frame.width);
    image.height = static_cast<png_uint_32>(frame.height);
    image.format = PNG_FORMAT_RGB;
    bool written = png_image_write_to_stdio(&image, file, 0, frame.rgb.data(), 0, nullptr) != 0;
    // Flushing brings out write errors still hidden in the stdio buffer, such as a full disk.
    bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Saved before fclose, which may change errno.
    int error = errno;
    bool closed = std::fclose(file) == 0;
    if (written && flushed && closed) return true;
    const char* reason = !written ? image.message : std::strerror(error);
    std::fprintf(stderr, "kalimboratron: cannot write the screenshot '%s': %s\n", path, reason);
    png_image_free(&image);
    return false;
}
