// A film printer's film kept to print it again reads back as it was sent,
// and what is not such a film is refused rather than sent half.
#include <gtest/gtest.h>

#include <string>

#include "output/FilmSpool.h"

namespace lumaxo {
namespace {

ForwardedFilm Film(bool colour) {
  ForwardedFilm film;
  film.width = 5;
  film.height = 3;
  film.colour = colour;
  for (int i = 0; i < film.width * film.height * (colour ? 3 : 1); ++i) {
    // Line ends and percent signs in the rows must not upset the header.
    film.pixels.push_back(static_cast<uint8_t>(i % 3 == 0 ? '\n' : i % 3 == 1 ? '%' : i));
  }
  film.copies = 3;
  film.print_priority = "HIGH";
  film.medium_type = "BLUE FILM";
  film.film_destination = "PROCESSOR";
  film.film_session_label = "line\nbreak %0A";
  film.film_size_id = "14INX17IN";
  film.film_orientation = "LANDSCAPE";
  return film;
}

TEST(FilmSpoolTest, APrinterFilmEntryReadsBackAsSentAndAnythingElseIsRefused) {
  FilmRequest info;
  info.calling_ae = "CT01";
  info.film_size_id = "14INX17IN";
  info.association_number = 4;
  for (const bool colour : {false, true}) {
    const ForwardedFilm sent = Film(colour);
    const std::string entry = PrinterFilmEntry(info, sent);
    ForwardedFilm back;
    ASSERT_TRUE(ReadPrinterFilmEntry(entry, &back)) << colour;
    EXPECT_EQ(back.width, sent.width);
    EXPECT_EQ(back.height, sent.height);
    EXPECT_EQ(back.colour, colour);
    EXPECT_EQ(back.pixels, sent.pixels);
    EXPECT_EQ(back.copies, 3);
    EXPECT_EQ(back.print_priority, "HIGH");
    EXPECT_EQ(back.medium_type, "BLUE FILM");
    EXPECT_EQ(back.film_destination, "PROCESSOR");
    EXPECT_EQ(back.film_session_label, "line\nbreak %0A");
    EXPECT_EQ(back.film_size_id, "14INX17IN");
    EXPECT_EQ(back.film_orientation, "LANDSCAPE");

    const struct {
      const char* name;
      std::string bytes;
    } refused[] = {
        {"rows cut short", entry.substr(0, entry.size() - 1)},
        {"a row too many", entry + std::string(sent.width, '\0')},
        {"no header", std::string(sent.pixels.begin(), sent.pixels.end())},
        {"empty", ""},
        {"another output's film", "LUMAXO FILM SPOOL 1\noutput=PACS\n\n\xFF\xD8"},
    };
    for (const auto& test : refused) {
      ForwardedFilm film;
      EXPECT_FALSE(ReadPrinterFilmEntry(test.bytes, &film)) << test.name;
    }
  }
}

}  // namespace
}  // namespace lumaxo
