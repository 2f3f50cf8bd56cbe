// Where an archive is: what a written location names, and what a message
// shows of it. The hostile locations hold a password (Zq7 and Xw9 its
// parts) that no message may show, nor any part of it; the ordinary ones
// pass untouched.

#include "archive/Location.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive/Archive.h"
#include "support/InDirectory.h"
#include "support/PostgresServer.h"
#include "support/SimTestSupport.h"

namespace {

using Kind = archive::Location::Kind;

const std::string kNeither = "the location is neither an SQLite file's path nor";
const std::string kPassword = "the location holds a password";

const struct {
    std::string written;
    Kind kind;
    std::string why = {};    // the start of the refusal
    std::string shown = {};  // empty: the location as written
} kCases[] = {
    {"", Kind::File},
    {"archive.sqlite", Kind::File},
    {"../field/archive.sqlite", Kind::File},
    {"/home/me/My Archive/archive.sqlite", Kind::File},
    {"/data/run=3/archive.sqlite", Kind::File},
    {"/home/me/My Data/a=b.sqlite", Kind::File},
    {"./a=b c.sqlite", Kind::File},
    {"C:\\My Data\\a=b.sqlite", Kind::File},
    {"C:\\data\\archive.sqlite", Kind::File},
    {"C:/data/archive.sqlite", Kind::File},
    {"\\\\server\\share\\archive.sqlite", Kind::File},
    {"postgresql://archive.example.org/arvelo?sslmode=verify-full", Kind::Server},
    {"postgresql://arvelo_desk@server/arvelo?sslmode=verify-full", Kind::Server},
    {"postgres://[::1]:5432/arvelo", Kind::Server},
    {"postgresql:///?service=arvelo", Kind::Server},
    {"Postgresql://server/arvelo", Kind::Server},
    {"host=db user=desk dbname=arvelo", Kind::Server},
    {"dbname=arvelo", Kind::Server},
    {"host=db passfile=/home/desk/.pgpass", Kind::Server},
    {"postgress://desk@server/arvelo", Kind::Refused, kNeither},
    {"file:///home/me/archive.sqlite", Kind::Refused, kNeither},
    {"postgresql:/server/arvelo", Kind::Refused, kNeither},
    {"postgress://desk:Zq7Xw9@server/arvelo", Kind::Refused, kNeither,
     "postgress://desk:***@server/arvelo"},
    {"postgresql://desk:Zq7/Xw9@host/db", Kind::Refused, kPassword,
     "postgresql://desk:***@host/db"},
    {"postgresql://desk:Zq7%Xw9@host/db", Kind::Refused, kPassword,
     "postgresql://desk:***@host/db"},
    {"postgresql://desk:Zq7?Xw9@host/db", Kind::Refused, kPassword,
     "postgresql://desk:***@host/db"},
    {"postgresql://desk:Zq7@Xw9@host/db", Kind::Refused, kPassword,
     "postgresql://desk:***@host/db"},
    {"postgresql://desk:Zq7Xw9@[::1", Kind::Refused, kPassword, "postgresql://desk:***@[::1"},
    {"Postgresql://desk:Zq7Xw9@host/db", Kind::Refused, kPassword, "Postgresql://desk:***@host/db"},
    {" postgresql://desk:Zq7Xw9@host/db ", Kind::Refused, kPassword,
     "postgresql://desk:***@host/db"},
    {"postgresql://host/db?sslmode=require&Password=Zq7&Xw9", Kind::Refused, kPassword,
     "postgresql://host/db?sslmode=require&Password=***"},
    {"postgresql://host/db?pass%77ord=Zq7Xw9", Kind::Refused, kPassword,
     "postgresql://host/db?pass%77ord=***"},
    {"host=db pass%77ord=Zq7Xw9", Kind::Refused, kPassword, "host=db pass%77ord=***"},
    {"host=db password = Zq7 Xw9", Kind::Refused, kPassword, "host=db password = ***"},
    {"host=db user=desk password='Zq7 Xw9' dbname=arvelo", Kind::Refused, kPassword,
     "host=db user=desk password=***"},
    {"host=db sslpassword=Zq7Xw9", Kind::Refused, kPassword, "host=db sslpassword=***"},
    {"my password=Zq7Xw9", Kind::Refused, kPassword, "my password=***"},
    {"host=db dbname=postgresql://desk:Zq7Xw9@h/db", Kind::Refused, kPassword,
     "host=db dbname=postgresql://desk:***"},
};

TEST(Location, WhatALocationNamesAndWhatAMessageShowsOfIt) {
    simtest::TempDir dir;
    const support::InDirectory in(dir.File(""));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.written);
        const archive::Location read = archive::ReadLocation(c.written);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_TRUE(read.why.starts_with(c.why) && read.why.empty() == c.why.empty()) << read.why;
        const std::string shown = c.shown.empty() ? c.written : c.shown;
        EXPECT_EQ(archive::Shown(c.written), shown);
        if (c.kind == Kind::Refused) {
            // Refused before any engine sees it: nothing of libpq's words comes with it.
            const auto opened = archive::Archive::Open(c.written);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.failure().kind, archive::Fault::Refused);
            EXPECT_EQ(opened.failure().message,
                      "cannot open the archive " + shown + ": " + read.why);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("")));  // none was taken for a file's name
}

TEST(Location, AServerIsReachedInEachOfItsForms) {
    pgtest::PostgresServer& server = pgtest::SharedServer();
    if (!server.Why().empty()) {
        GTEST_SKIP() << "PostgreSQL cases skipped: " << server.Why();
    }
    const std::string database = server.NewDatabase();
    const std::string uri = server.Uri(database);  // postgresql:///DATABASE?host=FOLDER&user=...
    const std::size_t host = uri.find("host=");
    const std::string folder = uri.substr(host + 5, uri.find('&') - host - 5);
    simtest::TempDir dir;
    const support::InDirectory in(dir.File(""));
    for (const std::string& location : {uri, "PostgreSQL" + uri.substr(10),
                                        "host=" + folder + " user=postgres dbname=" + database}) {
        SCOPED_TRACE(location);
        auto opened = archive::Archive::Open(location);
        ASSERT_TRUE(opened) << opened.failure().message;
        const auto archive = std::move(*opened);
        const auto facts = archive->Facts();
        ASSERT_TRUE(facts) << facts.failure().message;
        EXPECT_TRUE(facts->engine.starts_with("PostgreSQL ")) << facts->engine;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("")));
}

}  // namespace
