// The Windows form of png_file.h: the system's imaging service (WIC) encodes
// the picture, so vex.exe needs no PNG library of its own. The PNG is made in
// memory first and then written through the output helper, so the rules on
// existing files, standard output and removal of half-written files are the
// same as on Linux.
#include "vex/png_file.h"

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <vector>

#include "vex/tool_common.h"

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** put() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM for this thread for as long as one picture takes; a thread that had it
// already (in either threading model) keeps it as it was.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

std::string Failure(const char* step, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "the imaging service could not %s (error 0x%08lx)", step,
                static_cast<unsigned long>(hr));
  return text;
}

// The picture as PNG bytes in `png`. Empty on success, else the reason.
std::string Encode(uint32_t width, uint32_t height, const uint8_t* rgb, std::vector<uint8_t>* png) {
  if (width == 0 || height == 0) return "the picture is empty";
  if (width > UINT_MAX / 3 || height > INT_MAX) return "the picture is too large";
  ComScope com;
  if (!com.usable()) return Failure("start", com.result());
  Com<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return Failure("start", hr);
  Com<IStream> stream;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) return Failure("get memory", hr);
  Com<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put());
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  if (FAILED(hr)) return Failure("make a PNG encoder", hr);
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  hr = encoder->CreateNewFrame(frame.put(), options.put());
  if (SUCCEEDED(hr)) hr = frame->Initialize(options.get());
  if (SUCCEEDED(hr)) hr = frame->SetSize(width, height);
  // Blue, green, red is the order every PNG encoder of the service takes as it
  // is; asked for red first, some give back a format with alpha instead.
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  if (FAILED(hr)) return Failure("start the picture", hr);
  if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) return "the imaging service cannot write 24-bit PNG";
  const UINT stride = width * 3;
  std::vector<BYTE> row(stride);
  for (uint32_t y = 0; y < height && SUCCEEDED(hr); ++y) {
    const uint8_t* in = rgb + static_cast<size_t>(y) * stride;
    for (UINT x = 0; x < stride; x += 3) {
      row[x] = in[x + 2];
      row[x + 1] = in[x + 1];
      row[x + 2] = in[x];
    }
    hr = frame->WritePixels(1, stride, stride, row.data());
  }
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (FAILED(hr)) return Failure("encode the picture", hr);
  STATSTG stat;
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream.get(), &memory);
  if (FAILED(hr)) return Failure("hand over the picture", hr);
  const SIZE_T bytes = static_cast<SIZE_T>(stat.cbSize.QuadPart);
  if (bytes > GlobalSize(memory)) return "the imaging service gave a short picture";
  const void* data = GlobalLock(memory);
  if (!data) return Failure("hand over the picture", HRESULT_FROM_WIN32(GetLastError()));
  png->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
  GlobalUnlock(memory);
  return "";
}

}  // namespace

bool WritePngFile(const std::string& path, const OutputRules& rules, uint32_t width, uint32_t height,
                  const uint8_t* rgb) {
  OutputFile out;
  if (!out.Open(path, rules)) return false;
  std::vector<uint8_t> png;
  const std::string reason = Encode(width, height, rgb, &png);
  if (!reason.empty()) {
    out.Abandon();
    ToolError(path, reason);
    return false;
  }
  // A failed write is remembered and reported once, by the commit.
  out.Write(png.data(), png.size());
  return out.Commit();
}
