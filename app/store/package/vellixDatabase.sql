-- The content database shipped in the app package. The build makes "vellixDatabase.db" from
-- this file and adds the single appinfo row with the build's version; the app never alters or
-- drops these tables, so the columns here are the ones the app reads and writes. The tables the
-- app adds of its own (the children's progress) are created when it opens the file
-- (app/store/migrations.h), in the shipped file as in one written by an older build.
-- Books, units and words shipped with the app go below the schema.

CREATE TABLE books (
    booksIndex INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT,
    name TEXT,
    img TEXT,
    api TEXT,
    recog TEXT,
    version TEXT,
    isDownloadedAllData TEXT,
    booksDataFolderPath TEXT,
    isNeedUpdate TEXT,
    info TEXT,
    download_size TEXT
);

CREATE TABLE units (
    unitsIndex INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT,
    num TEXT,
    kv_name TEXT,
    eng_name TEXT,
    booksId TEXT,
    recog TEXT,
    version INTEGER
);

CREATE TABLE words (
    wordsIndex INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT,
    kv_word TEXT,
    en_word TEXT,
    img TEXT,
    sound TEXT,
    booksId TEXT,
    unitsId TEXT,
    ar_only TEXT,
    target TEXT,
    isSoundPlay TEXT,
    version INTEGER
);

CREATE TABLE appinfo (
    appIndex INTEGER PRIMARY KEY AUTOINCREMENT,
    app_version TEXT
);

-- Lookup indexes: they change no result (ids may repeat, nothing is unique) and keep every
-- lookup by id flat as the catalogue grows.
CREATE INDEX books_by_id ON books (id);
CREATE INDEX units_by_book_id ON units (booksId, id);
CREATE INDEX words_by_book_unit ON words (booksId, unitsId);
CREATE INDEX words_by_book_id ON words (booksId, id);
