"""Tables of a web shop and its blog for bench/wan/run's dump workload, made from a seed.

    dump_tables.py DIR MEGABYTES SEED

Writes DIR/schema.sql (the CREATE TABLE statements, without a database) and DIR/TABLE.tsv for
each table, in LOAD DATA's default format (tab-separated, backslash escapes, \\N for NULL), sized
so that mysqldump of the whole lot comes to about MEGABYTES million bytes. The text is made of
pseudo-words drawn with a skewed (Zipf-like) frequency, the short words the common ones, as
names, addresses, product descriptions and posts are, and the posts are HTML: gzip -1 shrinks
the dump about 2.6 times, zstd -3 about 3.4 times. The same arguments give the same files; the
tables are written by processes of their own. Prints "TABLE ROWS" for each table.
"""

import calendar
import itertools
import multiprocessing
import os
import random
import sys
import time

SCHEMA = """
CREATE TABLE customers (
  id INT UNSIGNED NOT NULL PRIMARY KEY,
  first_name VARCHAR(40) NOT NULL,
  last_name VARCHAR(60) NOT NULL,
  email VARCHAR(120) NOT NULL,
  phone VARCHAR(24),
  street VARCHAR(120) NOT NULL,
  postcode CHAR(5) NOT NULL,
  city VARCHAR(60) NOT NULL,
  country CHAR(2) NOT NULL,
  birth_date DATE,
  created_at DATETIME NOT NULL,
  balance DECIMAL(10,2) NOT NULL,
  newsletter TINYINT NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE products (
  id INT UNSIGNED NOT NULL PRIMARY KEY,
  sku VARCHAR(20) NOT NULL,
  name VARCHAR(120) NOT NULL,
  description TEXT NOT NULL,
  price DECIMAL(10,2) NOT NULL,
  weight_kg DECIMAL(8,3) NOT NULL,
  stock INT NOT NULL,
  attributes TEXT NOT NULL,
  created_at DATETIME NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE orders (
  id INT UNSIGNED NOT NULL PRIMARY KEY,
  customer_id INT UNSIGNED NOT NULL,
  placed_at DATETIME NOT NULL,
  status VARCHAR(16) NOT NULL,
  total DECIMAL(12,2) NOT NULL,
  currency CHAR(3) NOT NULL,
  shipping_address VARCHAR(200) NOT NULL,
  note VARCHAR(255),
  client_ip VARCHAR(15) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE order_items (
  id INT UNSIGNED NOT NULL PRIMARY KEY,
  order_id INT UNSIGNED NOT NULL,
  product_id INT UNSIGNED NOT NULL,
  quantity SMALLINT NOT NULL,
  unit_price DECIMAL(10,2) NOT NULL,
  discount DECIMAL(5,2) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE posts (
  id INT UNSIGNED NOT NULL PRIMARY KEY,
  author_id INT UNSIGNED NOT NULL,
  title VARCHAR(200) NOT NULL,
  slug VARCHAR(200) NOT NULL,
  body MEDIUMTEXT NOT NULL,
  published_at DATETIME,
  status VARCHAR(10) NOT NULL,
  meta TEXT NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE comments (
  id INT UNSIGNED NOT NULL PRIMARY KEY,
  post_id INT UNSIGNED NOT NULL,
  author VARCHAR(100) NOT NULL,
  email VARCHAR(120) NOT NULL,
  body TEXT NOT NULL,
  created_at DATETIME NOT NULL,
  client_ip VARCHAR(15) NOT NULL,
  approved TINYINT NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
"""

# Each table's part of the dump.
SHARES = {
    "customers": 0.15,
    "products": 0.12,
    "orders": 0.13,
    "order_items": 0.15,
    "posts": 0.35,
    "comments": 0.10,
}

ONSETS = ["", "", "", "b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s",
          "t", "v", "w", "b", "d", "l", "m", "n", "p", "r", "s", "t", "br", "ch", "cl", "cr",
          "dr", "fl", "fr", "gr", "pl", "pr", "qu", "sh", "st", "str", "th", "tr"]
VOWELS = ["a", "e", "i", "o", "u", "a", "e", "i", "o", "a", "e", "ai", "ea", "ie", "oo", "ou",
          "y", "é"]
CODAS = ["", "", "", "", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ng", "ck", "rt", "x",
         "ll"]


class Vocabulary:
    """`size` distinct pseudo-words made with `rng`, drawn with `draws` with weight
    1 / (rank + 3) ** skew, the short words ranked first more often than not."""

    def __init__(self, rng, draws, size, syllables=(1, 4), skew=1.0, capital=False):
        words, seen = [], set()
        while len(words) < size:
            word = "".join(rng.choice(ONSETS) + rng.choice(VOWELS) + rng.choice(CODAS)
                           for _ in range(rng.randint(*syllables)))
            if len(word) < 2:
                continue
            if capital:
                word = word.capitalize()
            if word not in seen:
                seen.add(word)
                words.append(word)
        # The common words are the shorter ones, by and large.
        noise = {word: rng.gauss(0, 2.5) for word in words}
        words.sort(key=lambda word: len(word) + noise[word])
        self.words = words
        self.cumulative = list(itertools.accumulate(1 / (rank + 3) ** skew
                                                    for rank in range(size)))
        self.rng = draws

    def take(self, count):
        return self.rng.choices(self.words, cum_weights=self.cumulative, k=count)

    def one(self):
        return self.take(1)[0]


class Text:
    """Sentences and paragraphs of one vocabulary's words, where stock phrases of a few words
    (themselves drawn with a skewed frequency) come up as often as single words, as in prose.
    Given a topic (a few words of its own), a text keeps coming back to it. The phrases are made
    with `rng`, the text drawn with `draws`."""

    def __init__(self, rng, draws, vocabulary, phrases=3000, phrase_share=0.5, topic_share=0.15):
        self.rng, self.vocabulary = draws, vocabulary
        self.phrase_share, self.topic_share = phrase_share, topic_share
        self.phrases = [" ".join(rng.choices(vocabulary.words, cum_weights=vocabulary.cumulative,
                                             k=rng.randint(2, 4)))
                        for _ in range(phrases)]
        self.phrase_weights = list(itertools.accumulate(1 / (rank + 3)
                                                        for rank in range(phrases)))
        self.topic = []

    def new_topic(self, size=12):
        self.topic = self.vocabulary.take(size)

    def words(self, count):
        rng = self.rng
        phrases = rng.choices(self.phrases, cum_weights=self.phrase_weights, k=count)
        singles = self.vocabulary.take(count)
        chosen = []
        for i in range(count):
            roll = rng.random()
            if roll < self.topic_share and self.topic:
                chosen.append(rng.choice(self.topic))
            elif roll < self.topic_share + self.phrase_share:
                chosen.append(phrases[i])
            else:
                chosen.append(singles[i])
        return chosen

    def sentence(self, low=4, high=14):
        parts = self.words(self.rng.randint(low, high))
        parts[0] = parts[0].capitalize()
        if len(parts) > 5 and self.rng.random() < 0.4:
            parts[self.rng.randint(1, len(parts) - 2)] += ","
        return " ".join(parts) + self.rng.choice(".....!?")

    def paragraph(self, sentences):
        return " ".join(self.sentence() for _ in range(sentences))


def date(rng, first_year, last_year):
    return "%04d-%02d-%02d" % (rng.randint(first_year, last_year), rng.randint(1, 12),
                               rng.randint(1, 28))


class Clock:
    """Times that move forward row by row, as rows inserted over the years do."""

    def __init__(self, rng, first_year, mean_step):
        self.rng, self.mean_step = rng, mean_step
        self.now = calendar.timegm((first_year, 1, 1, 0, 0, 0))

    def stamp(self):
        self.now += int(self.rng.expovariate(1 / self.mean_step))
        return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(self.now))


def escape(value):
    """A field in LOAD DATA's default format; None is NULL."""
    if value is None:
        return "\\N"
    return value.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def dump_length(fields):
    """About what mysqldump writes for a row: quotes around every field (numbers have none, but
    the escapes in the strings are not counted either, which about evens out), commas and
    parentheses. A NULL counts as 5."""
    return sum(2 + len(f) if isinstance(f, str) else 5 for f in fields) + 2


class World:
    """One table's rows: the vocabularies, shared by all tables, come from `seed`; the draws
    from `seed` and the table's `index`."""

    PRODUCTS = 200_000  # the ids that orders refer to
    CUSTOMERS = 2_000_000

    def __init__(self, seed, index):
        words = random.Random(seed)
        rng = self.rng = random.Random(seed * 1000 + index)
        self.text = Text(words, rng, Vocabulary(words, rng, 10000, skew=1.1))
        self.first_names = Vocabulary(words, rng, 2500, syllables=(1, 3), capital=True)
        self.last_names = Vocabulary(words, rng, 8000, syllables=(1, 4), capital=True)
        self.cities = Vocabulary(words, rng, 2000, syllables=(1, 4), skew=1.1, capital=True)
        self.postcodes = {city: "%05d" % words.randint(1000, 98999) for city in self.cities.words}
        self.streets = Vocabulary(words, rng, 2000, syllables=(1, 3), skew=1.1, capital=True)
        self.domains = Vocabulary(words, rng, 400, syllables=(1, 3), skew=1.4)
        self.tags = Vocabulary(words, rng, 600, syllables=(1, 3), skew=1.1)
        self.addresses = Vocabulary(words, rng, 30000, skew=0.8)
        self.addresses.words = ["%d.%d.%d.%d" % (words.randint(1, 223), words.randint(0, 255),
                                                 words.randint(0, 255), words.randint(1, 254))
                                for _ in self.addresses.words]
        self.prices = ["%.2f" % (words.choice([1, 5, 10, 20, 50, 100, 200]) *
                                 words.uniform(0.5, 5) - words.choice([0, 0.01, 0.05, 0.1]))
                       for _ in range(self.PRODUCTS + 1)]
        self.popular = list(itertools.accumulate(1 / (rank + 10) for rank in range(self.PRODUCTS)))
        self.colours = ["black", "white", "red", "blue", "green", "grey", "navy", "beige",
                        "brown", "pink", "yellow", "orange", "purple", "silver", "gold"]
        self.clock = Clock(rng, 2012, 400)

    def person(self):
        rng = self.rng
        first, last = self.first_names.one(), self.last_names.one()
        suffix = "" if rng.random() < 0.5 else str(rng.randint(1, 99))
        tld = rng.choice(["com", "com", "com", "fr", "fr", "net", "org", "de"])
        email = "%s.%s%s@%s.%s" % (first.lower(), last.lower(), suffix, self.domains.one(), tld)
        return first, last, email

    def street(self):
        rng = self.rng
        kind = rng.choice(["rue", "rue", "rue", "avenue", "boulevard", "chemin", "place",
                           "impasse", "allée"])
        joint = rng.choice(["de la ", "du ", "des ", "de l'", "Saint-", ""])
        return "%d %s %s%s" % (rng.randint(1, 120), kind, joint, self.streets.one())

    def customers(self, row):
        rng = self.rng
        first, last, email = self.person()
        phone = None if rng.random() < 0.2 else "+33 %d %02d %02d %02d %02d" % (
            rng.choice([1, 6, 6, 7]), *(rng.randint(0, 99) for _ in range(4)))
        city = self.cities.one()
        balance = "0.00" if rng.random() < 0.6 else "%.2f" % rng.uniform(-50, 500)
        return [str(row), first, last, email, phone, self.street(), self.postcodes[city], city,
                rng.choices(["FR", "BE", "CH", "DE", "ES", "IT", "GB", "NL", "CA", "US"],
                            cum_weights=[70, 76, 81, 85, 88, 91, 94, 96, 98, 100])[0],
                None if rng.random() < 0.4 else date(rng, 1940, 2006), self.clock.stamp(),
                balance, str(int(rng.random() < 0.35))]

    def products(self, row):
        rng, text = self.rng, self.text
        text.new_topic(6)
        name = " ".join(w.capitalize() for w in text.words(rng.randint(2, 4)))
        description = " ".join(text.sentence() for _ in range(rng.randint(2, 9)))
        tags = ", ".join('"%s"' % t for t in self.tags.take(rng.randint(1, 5)))
        attributes = ('{"colour": "%s", "size": "%s", "material": "%s", "tags": [%s], '
                      '"rating": %.1f, "reviews": %d}' % (
                          rng.choice(self.colours), rng.choice(["XS", "S", "M", "L", "XL", "U"]),
                          text.vocabulary.one(), tags, rng.uniform(1, 5), rng.randint(0, 300)))
        return [str(row), "%s-%05d" % (rng.choice(["CL", "SH", "AC", "HM", "KT", "SP", "BK"]),
                                       row),
                name, description, self.prices[row % len(self.prices)],
                "%.3f" % rng.uniform(0.05, 5), str(rng.choice([0, 0, 5, 10, 20, 50, 100, 250])),
                attributes, self.clock.stamp()]

    def orders(self, row):
        rng, text = self.rng, self.text
        note = None if rng.random() < 0.8 else text.sentence(3, 12)
        city = self.cities.one()
        address = "%s, %s %s" % (self.street(), self.postcodes[city], city)
        return [str(row), str(rng.randint(1, self.CUSTOMERS)), self.clock.stamp(),
                rng.choices(["delivered", "shipped", "paid", "pending", "cancelled", "refunded"],
                            cum_weights=[80, 86, 90, 93, 98, 100])[0],
                "%.2f" % rng.uniform(5, 400), rng.choice(["EUR", "EUR", "EUR", "EUR", "CHF"]),
                address, note, self.addresses.one()]

    def order_items(self, row):
        rng = self.rng
        product = rng.choices(range(1, self.PRODUCTS + 1), cum_weights=self.popular)[0]
        return [str(row), str(row // 3 + rng.randint(0, 1)), str(product),
                str(rng.choices([1, 2, 3, 4, 5, 10], cum_weights=[70, 85, 91, 95, 98, 100])[0]),
                self.prices[product],
                "0.00" if rng.random() < 0.8 else "%.2f" % rng.choice([5, 10, 15, 20, 25, 50])]

    def posts(self, row):
        rng, text = self.rng, self.text
        text.new_topic()
        title_words = " ".join(text.words(rng.randint(3, 7))).split()
        title = " ".join(title_words).capitalize()
        body = "\n".join(self.html_paragraph(rng.randint(2, 7))
                         for _ in range(rng.randint(2, 12)))
        tags = ", ".join('"%s"' % t for t in self.tags.take(rng.randint(1, 6)))
        meta = ('{"views": %d, "likes": %d, "tags": [%s], "reading_minutes": %d, '
                '"featured": %s}' % (rng.randint(0, 25000), rng.randint(0, 300), tags,
                                     max(1, len(body) // 1200), rng.choice(["true", "false"])))
        status = rng.choices(["published", "draft", "private"], cum_weights=[85, 97, 100])[0]
        published = self.clock.stamp()
        return [str(row), str(rng.randint(1, 400)), title,
                "-".join(w.lower() for w in title_words) + "-%d" % row, body,
                None if status == "draft" else published, status, meta]

    def html_paragraph(self, sentences):
        """A paragraph of a post as a blog's editor stores it, with some emphasis and links."""
        rng, text = self.rng, self.text
        parts = []
        for _ in range(sentences):
            sentence = text.sentence()
            roll = rng.random()
            if roll < 0.15:
                words = text.words(rng.randint(1, 3))
                sentence += ' <a href="https://www.%s.com/%s/">%s</a>.' % (
                    self.domains.one(), "-".join(self.tags.take(2)), " ".join(words))
            elif roll < 0.25:
                sentence = "<strong>%s</strong>" % sentence
            elif roll < 0.3:
                sentence = "<em>%s</em>" % sentence
            parts.append(sentence)
        return "<p>%s</p>" % " ".join(parts)

    def comments(self, row):
        rng, text = self.rng, self.text
        first, last, email = self.person()
        body = " ".join(text.sentence(3, 18) for _ in range(rng.randint(1, 4)))
        return [str(row), str(rng.randint(1, 60000)), "%s %s" % (first, last), email, body,
                self.clock.stamp(), self.addresses.one(), str(int(rng.random() < 0.9))]


def write_table(job):
    directory, table, budget, seed, index = job
    world = World(seed, index)
    make_row = getattr(world, table)
    written = rows = 0
    with open(os.path.join(directory, table + ".tsv"), "w", encoding="utf-8") as out:
        lines = []
        while written < budget:
            rows += 1
            fields = make_row(rows)
            written += dump_length([f if f is not None else 0 for f in fields])
            lines.append("\t".join(escape(f) for f in fields))
            if len(lines) == 2000:
                out.write("\n".join(lines) + "\n")
                lines = []
        if lines:
            out.write("\n".join(lines) + "\n")
    return table, rows


def main():
    directory, megabytes, seed = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "schema.sql"), "w", encoding="utf-8") as out:
        out.write(SCHEMA)
    jobs = [(directory, table, share * megabytes * 1e6, seed, i)
            for i, (table, share) in enumerate(SHARES.items())]
    with multiprocessing.Pool(len(jobs)) as pool:
        for table, rows in pool.map(write_table, jobs):
            print(table, rows)


if __name__ == "__main__":
    main()
