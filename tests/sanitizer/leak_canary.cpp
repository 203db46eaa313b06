// Leaks on purpose: a picture, a pixmap and a cipher context made by our own code and lost, as
// a tile or a file writer could lose them. The sanitizer stage passes only if all three are
// reported.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <openssl/evp.h>

#include <cstdio>

namespace {

// Where each leak's pointer is lost; the frames below must stay in the reports.
__attribute__((noinline)) void canary_leaks_image()
{
    auto *image = new QImage(64, 64, QImage::Format_ARGB32);
    image->fill(Qt::red);
    std::printf("image %d\n", image->width());
}

__attribute__((noinline)) void canary_leaks_pixmap()
{
    QImage picture(48, 48, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    auto *pixmap = new QPixmap(QPixmap::fromImage(picture));
    std::printf("pixmap %d\n", pixmap->width());
}

__attribute__((noinline)) void canary_leaks_cipher()
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    std::printf("cipher %d\n", context != nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    canary_leaks_image();
    canary_leaks_pixmap();
    canary_leaks_cipher();
    return 0;
}
