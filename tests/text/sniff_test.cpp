// Content sniffing of undeclared types: signatures, markup, and the two fallbacks.
#include "text/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::text {
namespace {

using namespace std::string_literals;

TEST(SniffContentType, Table) {
  struct Case {
    std::string Head;
    std::string_view Type;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"hello\tworld\r\n\x0c\x1b", "text/plain; charset=utf-8"},  // tab, CR LF, FF, ESC are text
      {"caf\xc3\xa9\n", "text/plain; charset=utf-8"},
      {"\x01text", "application/octet-stream"},
      {"text\x0b", "application/octet-stream"},
      {"text\0"s, "application/octet-stream"},
      {"\x1f", "application/octet-stream"},
      {" \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<p class=x>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // "<p" needs a blank or ">" after it
      {"<html", "text/plain; charset=utf-8"},  // nor may the data end there
      {"\t<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7\n", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xfe\xff\0a"s, "text/plain; charset=utf-16be"},
      {"\xff\xfe"
       "a\0"s,
       "text/plain; charset=utf-16le"},
      {"\xef\xbb\xbfok", "text/plain; charset=utf-8"},
      {"\0\0\1\0\1\0"s, "image/x-icon"},
      {"BM\x36\0"s, "image/bmp"},
      {"GIF89a\1\0"s, "image/gif"},
      {"GIF87a", "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s, "image/png"},
      {"\xff\xd8\xff\xe0\0\x10JFIF"s, "image/jpeg"},
      {"FORM\0\0\0\0AIFF"s, "audio/aiff"},
      {"ID3\x04\0"s, "audio/mpeg"},
      {"OggS\0\x02"s, "application/ogg"},
      {"MThd\0\0\0\x06\0\1"s, "audio/midi"},
      {"RIFF\0\0\0\0AVI LIST"s, "video/avi"},
      {"RIFF\0\0\0\0WAVEfmt "s, "audio/wave"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0isommp42"s,
       "video/mp4"},
      {"\0\0\0\x14"
       "ftypisom\0\0\0\0mp41"s,
       "video/mp4"},
      {"\0\0\0\x10"
       "ftypqt  \0\0\0\0"s,
       "application/octet-stream"},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      // A size whose width reaches past the end of the head is no webm (and no crash).
      {"\x1a\x45\xdf\xa3\x42\x82\x01"s, "application/octet-stream"},
      {"\x1a\x45\xdf\xa3\x42\x82\x00we"s, "application/octet-stream"},
      {"\x1f\x8b\x08\0"s, "application/x-gzip"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"Rar!\x1a\x07\0"s, "application/x-rar-compressed"},
      {"Rar!\x1a\x07\x01\0"s, "application/x-rar-compressed"},
      {"\0asm\1\0\0\0"s, "application/wasm"},
      {"RIFF\0\0\0\0XXXX"s, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SniffContentType(c.Head), c.Type) << ::testing::PrintToString(c.Head);
  }
}

TEST(SniffContentType, OnlyTheFirstBytesCount) {
  // A binary byte after the sniffed head does not make text binary.
  const std::string text = std::string(kSniffBytes, 'a') + "\x01";
  EXPECT_EQ(SniffContentType(text), "text/plain; charset=utf-8");
  EXPECT_EQ(SniffContentType(std::string(kSniffBytes - 1, 'a') + "\x01"),
            "application/octet-stream");
}

}  // namespace
}  // namespace vantor::text
