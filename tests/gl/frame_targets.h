/*
 * Builds the scene framebuffer (two half-float colour textures and a depth renderbuffer) and two
 * blur framebuffers in the fixture's current context. It writes their GL names into the Window
 * singleton's fields, so rendering code that reads Window finds them. The destructor deletes them
 * all and sets those fields back to zero, so one object must stay alive across a test's frames,
 * and only one may exist at a time. readScreen then reads the default framebuffer, and writePpm
 * saves such bytes as an image file.
 */
#pragma once
// The window's floating-point scene and blur framebuffers, made in the fixture's context
// the way the window makes them, so that World::render can draw whole frames in GL tests;
// and the screen read back as RGB rows, bottom row first.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/Window.h"

namespace gltest {

class FrameTargets {
public:
    explicit FrameTargets(int size) : FrameTargets(size, size) {}
    // size copies width alone, so a 320 by 200 target has size 320.
    FrameTargets(int width, int height) : width(width), height(height), size(width) {
        Window& window = Window::instance();
        glGenFramebuffers(1, &window.hdrFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, window.hdrFramebuffer);
        glGenTextures(2, window.hdrColorBuffers);
        for (int i = 0; i < 2; ++i) {
            colour(window.hdrColorBuffers[i]);
            // Attachment i takes texture i, so fragment outputs 0 and 1 land in textures 0 and 1.
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, window.hdrColorBuffers[i],
                                   0);
        }
        glGenRenderbuffers(1, &depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
        const GLenum drawBuffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        // Without this list only attachment 0 would be drawn to.
        glDrawBuffers(2, drawBuffers);
        glGenFramebuffers(2, window.pingPongFramebuffers);
        glGenTextures(2, window.pingPongColorBuffers);
        for (int i = 0; i < 2; ++i) {
            // Each blur framebuffer gets one colour texture and no depth attachment.
            glBindFramebuffer(GL_FRAMEBUFFER, window.pingPongFramebuffers[i]);
            colour(window.pingPongColorBuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, window.pingPongColorBuffers[i],
                                   0);
        }
        // Leaves nothing bound, so the first frame starts from GL's default bindings.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    ~FrameTargets() {
        Window& window = Window::instance();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &window.hdrFramebuffer);
        glDeleteTextures(2, window.hdrColorBuffers);
        glDeleteFramebuffers(2, window.pingPongFramebuffers);
        glDeleteTextures(2, window.pingPongColorBuffers);
        glDeleteRenderbuffers(1, &depthBuffer);
        window.hdrFramebuffer = 0;
        // Zeroed so that nothing later reads names of deleted objects.
        for (int i = 0; i < 2; ++i)
            window.hdrColorBuffers[i] = window.pingPongFramebuffers[i] = window.pingPongColorBuffers[i] = 0;
    }

    // Two copies would delete the same names twice.
    FrameTargets(const FrameTargets&) = delete;
    FrameTargets& operator=(const FrameTargets&) = delete;

    // The screen's RGB bytes, width x height, bottom row first.
    std::vector<unsigned char> readScreen() const {
        // Three bytes per pixel: a 256 by 256 target reads 196608 bytes.
        std::vector<unsigned char> rgb(3u * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // Rows are packed with no padding; at the default alignment of 4, a width of 5 gives
        // 15-byte rows padded to 16, past the buffer sized for 15.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    }

    const int width;
    const int height;
    const int size; // the width, for square targets

private:
    void colour(GLuint texture) const {
        glBindTexture(GL_TEXTURE_2D, texture);
        // Storage only, with no data; half-float RGBA can hold values above 1.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    // Window has no field for the depth renderbuffer, so this object keeps its name for the
    // destructor.
    GLuint depthBuffer = 0;
};

// RGB rows (bottom first, as read back) written top first as a binary PPM.
inline bool writePpm(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    // Row y starts 3*y*width bytes in; starting from height - 1 writes the top row first, as PPM
    // expects.
    for (int y = height - 1; y >= 0; --y)
        out.write(reinterpret_cast<const char*>(rgb.data()) + 3 * static_cast<std::size_t>(y) * width, 3 * width);
    // False when the file could not be opened or a write failed.
    return static_cast<bool>(out);
}

} // namespace gltest
