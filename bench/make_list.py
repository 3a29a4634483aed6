#!/usr/bin/env python3
"""Write a deterministic Shift-JIS (cp932) address list of about SIZE_MB megabytes.

    make_list.py OUT SIZE_MB [--shape NAME] [--seed N]
    make_list.py --list-shapes

The records are quoted CSV: postal code, prefecture, address with full-width
digits, building name in half-width katakana, name with a full-width space, phone,
e-mail in mixed case, a remark. Every shape is made from the same records, with a
title row first, and only the way they are laid out in lines differs:

  crlf    one record a line, every line ended by CR LF (the default)
  lf      one record a line, every line ended by LF alone
  long    records joined by commas into lines of 3 to 20 KB, ended by CR LF: most
          lines are longer than the 4095 bytes of one chunk
  mixed   one record a line, ended by LF or by CR LF at random, with a lone CR
          (one not before an LF) inside about one line in 200
  postal  the records' postal codes alone, seven digits a line, ended by CR LF,
          under a title row of one field
  postal-lf  the same ended by LF alone: lines of a word, where each line costs most

The same seed, shape and size give the same bytes every time.
"""
import argparse
import random

PREFECTURES = ["北海道", "宮城県", "東京都", "神奈川県", "愛知県", "京都府", "大阪府", "兵庫県", "広島県", "福岡県", "沖縄県"]
CITIES = ["札幌市中央区", "仙台市青葉区", "千代田区", "新宿区", "横浜市西区", "名古屋市中区", "京都市左京区", "大阪市北区", "那覇市"]
TOWNS = ["本町", "栄", "梅田", "丸の内", "大通西", "一番町", "元町", "桜木町", "博多駅前"]
KANA = "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜｦﾝｰﾞﾟ"
SURNAMES = ["山田", "佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "中村", "小林", "加藤"]
GIVEN = ["太郎", "花子", "一郎", "美咲", "健", "陽子", "翔太", "さくら"]
REMARKS = ["", "至急", "（株）山田商事", "Ｔｅｌ：　要連絡", "ﾋﾞﾙ 2F", "\"特記\"事項なし", "ABC_def", "能力 表示 ソフト", "〒　１００－０００１", "営業部,第二課"]
FULL_DIGITS = "０１２３４５６７８９"
TITLE = '"郵便番号","都道府県","住所","建物","氏名","電話","メール","備考"'.encode("cp932")
RECORDS_A_BLOCK = 20000


def fields(rng):
    return [
        f"{rng.randrange(1000):03d}-{rng.randrange(10000):04d}",
        rng.choice(PREFECTURES),
        rng.choice(CITIES) + rng.choice(TOWNS) + "".join(rng.choice(FULL_DIGITS) for _ in range(rng.randint(1, 2))) + "丁目",
        "".join(rng.choice(KANA) for _ in range(rng.randint(3, 10))) + f" {rng.randint(1, 30)}F",
        rng.choice(SURNAMES) + "　" + rng.choice(GIVEN),
        f"0{rng.randint(1, 99)}-{rng.randint(100, 9999)}-{rng.randint(1000, 9999)}",
        f"User{rng.randint(1, 99999)}@Example.CO.JP",
        rng.choice(REMARKS),
    ]


def quoted(record):
    return ",".join('"' + f.replace('"', '""') + '"' for f in record).encode("cp932")


# Each shape lays out the block's records (lists of fields) as lines: it returns the
# title row and the block's bytes. `rng` is the shape's own, so that the
# records are the same in every shape.

def crlf(records, rng):
    return TITLE + b"\r\n", b"".join(quoted(r) + b"\r\n" for r in records)


def lf(records, rng):
    return TITLE + b"\n", b"".join(quoted(r) + b"\n" for r in records)


def long_lines(records, rng):
    lines, line, goal = [], b"", rng.randint(3000, 20000)
    for r in records:
        line += (b"," if line else b"") + quoted(r)
        if len(line) >= goal:
            lines.append(line + b"\r\n")
            line, goal = b"", rng.randint(3000, 20000)
    if line:
        lines.append(line + b"\r\n")
    return TITLE + b"\r\n", b"".join(lines)


def mixed(records, rng):
    out = []
    for r in records:
        line = quoted(r)
        if rng.randrange(200) == 0:
            # A CR between two fields, which text mode drops like any other.
            cut = line.index(b'","') + 1
            line = line[:cut] + b"\r" + line[cut:]
        out.append(line + (b"\r\n" if rng.randrange(2) else b"\n"))
    return TITLE + b"\n", b"".join(out)


def postal(records, rng):
    return "郵便番号\r\n".encode("cp932"), b"".join(r[0].replace("-", "").encode("ascii") + b"\r\n" for r in records)


def postal_lf(records, rng):
    return "郵便番号\n".encode("cp932"), b"".join(r[0].replace("-", "").encode("ascii") + b"\n" for r in records)


SHAPES = {"crlf": crlf, "lf": lf, "long": long_lines, "mixed": mixed, "postal": postal, "postal-lf": postal_lf}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                 epilog="shapes: " + ", ".join(SHAPES) + " (see the top of this file)")
    ap.add_argument("out", nargs="?")
    ap.add_argument("size_mb", type=float, nargs="?")
    ap.add_argument("--shape", choices=SHAPES, default="crlf")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--list-shapes", action="store_true", help="print the shapes' names, one a line, and stop")
    args = ap.parse_args()
    if args.list_shapes:
        print("\n".join(SHAPES))
        return
    if args.out is None or args.size_mb is None:
        ap.error("OUT and SIZE_MB are needed")
    rng = random.Random(args.seed)
    records = [fields(rng) for _ in range(RECORDS_A_BLOCK)]
    title, block = SHAPES[args.shape](records, random.Random(f"{args.seed} {args.shape}"))
    target = int(args.size_mb * 1024 * 1024)
    # The block of distinct records, repeated, keeps generation fast at any size; the
    # last one is cut after the last whole line that fits.
    with open(args.out, "wb") as f:
        f.write(title)
        written = 0
        while written < target:
            piece = block
            if target - written < len(block):
                piece = block[: block.rfind(b"\n", 0, target - written) + 1]
                if not piece:
                    break
            f.write(piece)
            written += len(piece)


if __name__ == "__main__":
    main()
