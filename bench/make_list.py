#!/usr/bin/env python3
"""Write a deterministic Shift-JIS (cp932) address list of about SIZE_MB megabytes.

    make_list.py OUT SIZE_MB [--seed N]

One title row, then quoted CSV records: postal code, prefecture, address with
full-width digits, building name in half-width katakana, name with a full-width
space, phone, e-mail in mixed case, a remark; every line ended by CR LF.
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


def record(rng):
    fields = [
        f"{rng.randrange(1000):03d}-{rng.randrange(10000):04d}",
        rng.choice(PREFECTURES),
        rng.choice(CITIES) + rng.choice(TOWNS) + "".join(rng.choice(FULL_DIGITS) for _ in range(rng.randint(1, 2))) + "丁目",
        "".join(rng.choice(KANA) for _ in range(rng.randint(3, 10))) + f" {rng.randint(1, 30)}F",
        rng.choice(SURNAMES) + "　" + rng.choice(GIVEN),
        f"0{rng.randint(1, 99)}-{rng.randint(100, 9999)}-{rng.randint(1000, 9999)}",
        f"User{rng.randint(1, 99999)}@Example.CO.JP",
        rng.choice(REMARKS),
    ]
    return ",".join('"' + f.replace('"', '""') + '"' for f in fields)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("size_mb", type=float)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    target = int(args.size_mb * 1024 * 1024)
    # A block of distinct records, repeated, keeps generation fast at any size.
    block = b"".join(record(rng).encode("cp932") + b"\r\n" for _ in range(20000))
    with open(args.out, "wb") as f:
        f.write('"郵便番号","都道府県","住所","建物","氏名","電話","メール","備考"\r\n'.encode("cp932"))
        written = 0
        while written < target:
            piece = block
            if target - written < len(block):
                piece = block[: block.rfind(b"\r\n", 0, target - written) + 2] or block
            f.write(piece)
            written += len(piece)


if __name__ == "__main__":
    main()
