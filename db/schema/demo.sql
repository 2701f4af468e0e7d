-- The demo canteen: a small Chinese staff canteen with breakfast, lunch and
-- dinner, two buffet areas of weighing dining tables, a settlement terminal
-- and an exit control terminal, tray tags and a few diners.
--
-- Runs after sqlite.sql on a fresh database (initdb does both). The stock
-- board is filled for the day the database is created.

-- ---------------------------------------------------------------- meals

-- The demo is tried at any hour, so its meal periods cover the whole day
-- (ends are inclusive, to the millisecond); a real canteen leaves gaps.
INSERT INTO T_B_MealSet (fMeal_Id, fMeal_Name, fBegin_Time, fEnd_Time, fLimitBc) VALUES
  ('1', '早餐', '1900-01-01 00:00:00.000', '1900-01-01 10:29:59.999', 0),
  ('2', '午餐', '1900-01-01 10:30:00.000', '1900-01-01 15:59:59.999', 0),
  ('3', '晚餐', '1900-01-01 16:00:00.000', '1900-01-01 23:59:59.999', 0);

-- ---------------------------------------------------------------- dishes
-- Prices are per unit; dishes sold by weight are priced per kilogram.

INSERT INTO T_B_DISH_CLASS (fclassID, fclassname, fclasslevel, ffaCode) VALUES
  ('01', '热菜', 0, ''),
  ('02', '主食', 0, ''),
  ('03', '汤粥', 0, ''),
  ('04', '早点', 0, ''),
  ('05', '凉菜', 0, ''),
  ('06', '套餐', 0, ''),
  ('0101', '荤菜', 1, '01'),
  ('0102', '素菜', 1, '01'),
  ('0201', '米面', 1, '02'),
  ('0301', '汤品', 1, '03'),
  ('0302', '粥品', 1, '03'),
  ('0401', '面点', 1, '04'),
  ('0402', '蛋奶', 1, '04'),
  ('0501', '凉菜', 1, '05'),
  ('0601', '套餐', 1, '06');

INSERT INTO T_B_Dish (fDishID, fDishName, fDishUnit, fDishPrice, fBarCode, fSimpleCode, ffclassID, fcclassID,
                      ffclassName, fcclassName, fRemark, fGuid, fpicture, fLocal) VALUES
  ('400101', '鲜肉包子', '个', 1.50, '6900000400101', 'XRBZ', '04', '0401', '早点', '面点', '', '5f1d7a00-0000-4000-8000-000000400101', '', 0),
  ('400102', '香菇青菜包', '个', 1.20, '6900000400102', 'XGQCB', '04', '0401', '早点', '面点', '', '5f1d7a00-0000-4000-8000-000000400102', '', 0),
  ('400103', '茶叶蛋', '个', 1.50, '6900000400103', 'CYD', '04', '0402', '早点', '蛋奶', '', '5f1d7a00-0000-4000-8000-000000400103', '', 0),
  ('400104', '油条', '根', 1.50, '6900000400104', 'YT', '04', '0401', '早点', '面点', '', '5f1d7a00-0000-4000-8000-000000400104', '', 0),
  ('400105', '葱油饼', '份', 2.50, '6900000400105', 'CYB', '04', '0401', '早点', '面点', '', '5f1d7a00-0000-4000-8000-000000400105', '', 0),
  ('400106', '豆浆', '杯', 1.50, '6900000400106', 'DJ', '04', '0402', '早点', '蛋奶', '', '5f1d7a00-0000-4000-8000-000000400106', '', 0),
  ('300201', '小米粥', '份', 1.00, '6900000300201', 'XMZ', '03', '0302', '汤粥', '粥品', '', '5f1d7a00-0000-4000-8000-000000300201', '', 0),
  ('300202', '皮蛋瘦肉粥', '份', 3.00, '6900000300202', 'PDSRZ', '03', '0302', '汤粥', '粥品', '', '5f1d7a00-0000-4000-8000-000000300202', '', 0),
  ('100101', '红烧肉', '千克', 68.00, '6900000100101', 'HSR', '01', '0101', '热菜', '荤菜', '', '5f1d7a00-0000-4000-8000-000000100101', '', 0),
  ('100102', '宫保鸡丁', '千克', 48.00, '6900000100102', 'GBJD', '01', '0101', '热菜', '荤菜', '', '5f1d7a00-0000-4000-8000-000000100102', '', 0),
  ('100103', '鱼香肉丝', '千克', 46.00, '6900000100103', 'YXRS', '01', '0101', '热菜', '荤菜', '', '5f1d7a00-0000-4000-8000-000000100103', '', 0),
  ('100104', '糖醋排骨', '千克', 72.00, '6900000100104', 'TCPG', '01', '0101', '热菜', '荤菜', '', '5f1d7a00-0000-4000-8000-000000100104', '', 0),
  ('100105', '水煮鱼片', '千克', 66.00, '6900000100105', 'SZYP', '01', '0101', '热菜', '荤菜', '', '5f1d7a00-0000-4000-8000-000000100105', '', 0),
  ('100106', '回锅肉', '千克', 56.00, '6900000100106', 'HGR', '01', '0101', '热菜', '荤菜', '', '5f1d7a00-0000-4000-8000-000000100106', '', 0),
  ('100107', '土豆烧牛肉', '千克', 78.00, '6900000100107', 'TDSNR', '01', '0101', '热菜', '荤菜', '', '5f1d7a00-0000-4000-8000-000000100107', '', 0),
  ('100108', '可乐鸡翅', '千克', 58.00, '6900000100108', 'KLJC', '01', '0101', '热菜', '荤菜', '', '5f1d7a00-0000-4000-8000-000000100108', '', 0),
  ('100201', '麻婆豆腐', '千克', 22.00, '6900000100201', 'MPDF', '01', '0102', '热菜', '素菜', '', '5f1d7a00-0000-4000-8000-000000100201', '', 0),
  ('100202', '清炒时蔬', '千克', 18.00, '6900000100202', 'QCSS', '01', '0102', '热菜', '素菜', '', '5f1d7a00-0000-4000-8000-000000100202', '', 0),
  ('100203', '西红柿炒鸡蛋', '千克', 26.00, '6900000100203', 'XHSCJD', '01', '0102', '热菜', '素菜', '', '5f1d7a00-0000-4000-8000-000000100203', '', 0),
  ('100204', '酸辣土豆丝', '千克', 16.00, '6900000100204', 'SLTDS', '01', '0102', '热菜', '素菜', '', '5f1d7a00-0000-4000-8000-000000100204', '', 0),
  ('100205', '地三鲜', '千克', 24.00, '6900000100205', 'DSX', '01', '0102', '热菜', '素菜', '', '5f1d7a00-0000-4000-8000-000000100205', '', 0),
  ('100206', '干煸四季豆', '千克', 24.00, '6900000100206', 'GBSJD', '01', '0102', '热菜', '素菜', '', '5f1d7a00-0000-4000-8000-000000100206', '', 0),
  ('200101', '米饭', '份', 1.00, '6900000200101', 'MF', '02', '0201', '主食', '米面', '', '5f1d7a00-0000-4000-8000-000000200101', '', 0),
  ('200102', '馒头', '个', 0.80, '6900000200102', 'MT', '02', '0201', '主食', '米面', '', '5f1d7a00-0000-4000-8000-000000200102', '', 0),
  ('200103', '炸酱面', '份', 8.00, '6900000200103', 'ZJM', '02', '0201', '主食', '米面', '', '5f1d7a00-0000-4000-8000-000000200103', '', 0),
  ('300101', '紫菜蛋花汤', '份', 2.00, '6900000300101', 'ZCDHT', '03', '0301', '汤粥', '汤品', '', '5f1d7a00-0000-4000-8000-000000300101', '', 0),
  ('300102', '冬瓜排骨汤', '份', 4.00, '6900000300102', 'DGPGT', '03', '0301', '汤粥', '汤品', '', '5f1d7a00-0000-4000-8000-000000300102', '', 0),
  ('500101', '拍黄瓜', '千克', 20.00, '6900000500101', 'PHG', '05', '0501', '凉菜', '凉菜', '', '5f1d7a00-0000-4000-8000-000000500101', '', 0),
  ('500102', '凉拌木耳', '千克', 28.00, '6900000500102', 'LBME', '05', '0501', '凉菜', '凉菜', '', '5f1d7a00-0000-4000-8000-000000500102', '', 0),
  ('600101', '午餐套餐', '份', 15.00, '6900000600101', 'WCTC', '06', '0601', '套餐', '套餐', '', '5f1d7a00-0000-4000-8000-000000600101', '', 0),
  ('600102', '晚餐套餐', '份', 13.00, '6900000600102', 'WCTC2', '06', '0601', '套餐', '套餐', '', '5f1d7a00-0000-4000-8000-000000600102', '', 0);

-- Nutrition per 100 g (per portion for set meals); fJson is the record as the
-- nutrition service sends it.
INSERT INTO T_B_DISH_Nut (fDishID, fType, fClairol, fProtein, fCarbohydrate, fFat, fna, fca, fJson) VALUES
  ('400101', 0, 227, 8.9, 31.2, 7.6, 325, 18,
   '[{"name":"能量","num":227,"unit":"kcal"},{"name":"蛋白质","num":8.9,"unit":"g"},{"name":"碳水化合物","num":31.2,"unit":"g"},{"name":"脂肪","num":7.6,"unit":"g"},{"name":"钠","num":325,"unit":"mg"},{"name":"钙","num":18,"unit":"mg"},{"name":"膳食纤维","num":1.1,"unit":"g"}]'),
  ('400102', 0, 186, 6.1, 33.0, 3.2, 280, 42,
   '[{"name":"能量","num":186,"unit":"kcal"},{"name":"蛋白质","num":6.1,"unit":"g"},{"name":"碳水化合物","num":33.0,"unit":"g"},{"name":"脂肪","num":3.2,"unit":"g"},{"name":"钠","num":280,"unit":"mg"},{"name":"钙","num":42,"unit":"mg"},{"name":"膳食纤维","num":2.0,"unit":"g"}]'),
  ('400103', 0, 151, 12.8, 1.6, 10.4, 420, 55,
   '[{"name":"能量","num":151,"unit":"kcal"},{"name":"蛋白质","num":12.8,"unit":"g"},{"name":"碳水化合物","num":1.6,"unit":"g"},{"name":"脂肪","num":10.4,"unit":"g"},{"name":"钠","num":420,"unit":"mg"},{"name":"钙","num":55,"unit":"mg"},{"name":"膳食纤维","num":0.0,"unit":"g"}]'),
  ('400104', 0, 388, 6.9, 51.0, 17.6, 585, 6,
   '[{"name":"能量","num":388,"unit":"kcal"},{"name":"蛋白质","num":6.9,"unit":"g"},{"name":"碳水化合物","num":51.0,"unit":"g"},{"name":"脂肪","num":17.6,"unit":"g"},{"name":"钠","num":585,"unit":"mg"},{"name":"钙","num":6,"unit":"mg"},{"name":"膳食纤维","num":0.9,"unit":"g"}]'),
  ('400105', 0, 330, 7.2, 46.5, 12.8, 510, 20,
   '[{"name":"能量","num":330,"unit":"kcal"},{"name":"蛋白质","num":7.2,"unit":"g"},{"name":"碳水化合物","num":46.5,"unit":"g"},{"name":"脂肪","num":12.8,"unit":"g"},{"name":"钠","num":510,"unit":"mg"},{"name":"钙","num":20,"unit":"mg"},{"name":"膳食纤维","num":1.5,"unit":"g"}]'),
  ('400106', 0, 31, 3.0, 1.2, 1.6, 3, 10,
   '[{"name":"能量","num":31,"unit":"kcal"},{"name":"蛋白质","num":3.0,"unit":"g"},{"name":"碳水化合物","num":1.2,"unit":"g"},{"name":"脂肪","num":1.6,"unit":"g"},{"name":"钠","num":3,"unit":"mg"},{"name":"钙","num":10,"unit":"mg"},{"name":"膳食纤维","num":1.1,"unit":"g"}]'),
  ('300201', 0, 46, 1.4, 8.4, 0.7, 4, 10,
   '[{"name":"能量","num":46,"unit":"kcal"},{"name":"蛋白质","num":1.4,"unit":"g"},{"name":"碳水化合物","num":8.4,"unit":"g"},{"name":"脂肪","num":0.7,"unit":"g"},{"name":"钠","num":4,"unit":"mg"},{"name":"钙","num":10,"unit":"mg"},{"name":"膳食纤维","num":0.3,"unit":"g"}]'),
  ('300202', 0, 68, 4.2, 9.8, 1.3, 260, 12,
   '[{"name":"能量","num":68,"unit":"kcal"},{"name":"蛋白质","num":4.2,"unit":"g"},{"name":"碳水化合物","num":9.8,"unit":"g"},{"name":"脂肪","num":1.3,"unit":"g"},{"name":"钠","num":260,"unit":"mg"},{"name":"钙","num":12,"unit":"mg"},{"name":"膳食纤维","num":0.2,"unit":"g"}]'),
  ('100101', 0, 356, 13.6, 6.8, 30.9, 680, 9,
   '[{"name":"能量","num":356,"unit":"kcal"},{"name":"蛋白质","num":13.6,"unit":"g"},{"name":"碳水化合物","num":6.8,"unit":"g"},{"name":"脂肪","num":30.9,"unit":"g"},{"name":"钠","num":680,"unit":"mg"},{"name":"钙","num":9,"unit":"mg"},{"name":"膳食纤维","num":0.2,"unit":"g"}]'),
  ('100102', 0, 197, 17.2, 7.9, 10.8, 720, 25,
   '[{"name":"能量","num":197,"unit":"kcal"},{"name":"蛋白质","num":17.2,"unit":"g"},{"name":"碳水化合物","num":7.9,"unit":"g"},{"name":"脂肪","num":10.8,"unit":"g"},{"name":"钠","num":720,"unit":"mg"},{"name":"钙","num":25,"unit":"mg"},{"name":"膳食纤维","num":1.6,"unit":"g"}]'),
  ('100103', 0, 183, 12.1, 9.6, 10.9, 760, 22,
   '[{"name":"能量","num":183,"unit":"kcal"},{"name":"蛋白质","num":12.1,"unit":"g"},{"name":"碳水化合物","num":9.6,"unit":"g"},{"name":"脂肪","num":10.9,"unit":"g"},{"name":"钠","num":760,"unit":"mg"},{"name":"钙","num":22,"unit":"mg"},{"name":"膳食纤维","num":1.4,"unit":"g"}]'),
  ('100104', 0, 268, 14.3, 18.9, 15.2, 540, 31,
   '[{"name":"能量","num":268,"unit":"kcal"},{"name":"蛋白质","num":14.3,"unit":"g"},{"name":"碳水化合物","num":18.9,"unit":"g"},{"name":"脂肪","num":15.2,"unit":"g"},{"name":"钠","num":540,"unit":"mg"},{"name":"钙","num":31,"unit":"mg"},{"name":"膳食纤维","num":0.3,"unit":"g"}]'),
  ('100105', 0, 142, 15.8, 3.1, 7.4, 890, 38,
   '[{"name":"能量","num":142,"unit":"kcal"},{"name":"蛋白质","num":15.8,"unit":"g"},{"name":"碳水化合物","num":3.1,"unit":"g"},{"name":"脂肪","num":7.4,"unit":"g"},{"name":"钠","num":890,"unit":"mg"},{"name":"钙","num":38,"unit":"mg"},{"name":"膳食纤维","num":0.8,"unit":"g"}]'),
  ('100106', 0, 301, 11.5, 5.2, 26.3, 810, 16,
   '[{"name":"能量","num":301,"unit":"kcal"},{"name":"蛋白质","num":11.5,"unit":"g"},{"name":"碳水化合物","num":5.2,"unit":"g"},{"name":"脂肪","num":26.3,"unit":"g"},{"name":"钠","num":810,"unit":"mg"},{"name":"钙","num":16,"unit":"mg"},{"name":"膳食纤维","num":1.2,"unit":"g"}]'),
  ('100107', 0, 156, 12.9, 11.4, 6.5, 590, 14,
   '[{"name":"能量","num":156,"unit":"kcal"},{"name":"蛋白质","num":12.9,"unit":"g"},{"name":"碳水化合物","num":11.4,"unit":"g"},{"name":"脂肪","num":6.5,"unit":"g"},{"name":"钠","num":590,"unit":"mg"},{"name":"钙","num":14,"unit":"mg"},{"name":"膳食纤维","num":1.3,"unit":"g"}]'),
  ('100108', 0, 221, 17.6, 10.1, 12.2, 530, 20,
   '[{"name":"能量","num":221,"unit":"kcal"},{"name":"蛋白质","num":17.6,"unit":"g"},{"name":"碳水化合物","num":10.1,"unit":"g"},{"name":"脂肪","num":12.2,"unit":"g"},{"name":"钠","num":530,"unit":"mg"},{"name":"钙","num":20,"unit":"mg"},{"name":"膳食纤维","num":0.1,"unit":"g"}]'),
  ('100201', 0, 126, 8.4, 4.6, 8.3, 690, 110,
   '[{"name":"能量","num":126,"unit":"kcal"},{"name":"蛋白质","num":8.4,"unit":"g"},{"name":"碳水化合物","num":4.6,"unit":"g"},{"name":"脂肪","num":8.3,"unit":"g"},{"name":"钠","num":690,"unit":"mg"},{"name":"钙","num":110,"unit":"mg"},{"name":"膳食纤维","num":0.6,"unit":"g"}]'),
  ('100202', 0, 48, 2.1, 4.2, 2.6, 260, 75,
   '[{"name":"能量","num":48,"unit":"kcal"},{"name":"蛋白质","num":2.1,"unit":"g"},{"name":"碳水化合物","num":4.2,"unit":"g"},{"name":"脂肪","num":2.6,"unit":"g"},{"name":"钠","num":260,"unit":"mg"},{"name":"钙","num":75,"unit":"mg"},{"name":"膳食纤维","num":2.2,"unit":"g"}]'),
  ('100203', 0, 86, 5.2, 4.9, 5.1, 310, 28,
   '[{"name":"能量","num":86,"unit":"kcal"},{"name":"蛋白质","num":5.2,"unit":"g"},{"name":"碳水化合物","num":4.9,"unit":"g"},{"name":"脂肪","num":5.1,"unit":"g"},{"name":"钠","num":310,"unit":"mg"},{"name":"钙","num":28,"unit":"mg"},{"name":"膳食纤维","num":0.7,"unit":"g"}]'),
  ('100204', 0, 96, 2.0, 15.6, 3.1, 380, 8,
   '[{"name":"能量","num":96,"unit":"kcal"},{"name":"蛋白质","num":2.0,"unit":"g"},{"name":"碳水化合物","num":15.6,"unit":"g"},{"name":"脂肪","num":3.1,"unit":"g"},{"name":"钠","num":380,"unit":"mg"},{"name":"钙","num":8,"unit":"mg"},{"name":"膳食纤维","num":1.6,"unit":"g"}]'),
  ('100205', 0, 132, 2.3, 13.5, 7.9, 450, 18,
   '[{"name":"能量","num":132,"unit":"kcal"},{"name":"蛋白质","num":2.3,"unit":"g"},{"name":"碳水化合物","num":13.5,"unit":"g"},{"name":"脂肪","num":7.9,"unit":"g"},{"name":"钠","num":450,"unit":"mg"},{"name":"钙","num":18,"unit":"mg"},{"name":"膳食纤维","num":2.1,"unit":"g"}]'),
  ('100206', 0, 115, 3.1, 8.7, 7.6, 420, 45,
   '[{"name":"能量","num":115,"unit":"kcal"},{"name":"蛋白质","num":3.1,"unit":"g"},{"name":"碳水化合物","num":8.7,"unit":"g"},{"name":"脂肪","num":7.6,"unit":"g"},{"name":"钠","num":420,"unit":"mg"},{"name":"钙","num":45,"unit":"mg"},{"name":"膳食纤维","num":2.7,"unit":"g"}]'),
  ('200101', 0, 116, 2.6, 25.9, 0.3, 2, 7,
   '[{"name":"能量","num":116,"unit":"kcal"},{"name":"蛋白质","num":2.6,"unit":"g"},{"name":"碳水化合物","num":25.9,"unit":"g"},{"name":"脂肪","num":0.3,"unit":"g"},{"name":"钠","num":2,"unit":"mg"},{"name":"钙","num":7,"unit":"mg"},{"name":"膳食纤维","num":0.3,"unit":"g"}]'),
  ('200102', 0, 223, 7.0, 47.0, 1.1, 165, 38,
   '[{"name":"能量","num":223,"unit":"kcal"},{"name":"蛋白质","num":7.0,"unit":"g"},{"name":"碳水化合物","num":47.0,"unit":"g"},{"name":"脂肪","num":1.1,"unit":"g"},{"name":"钠","num":165,"unit":"mg"},{"name":"钙","num":38,"unit":"mg"},{"name":"膳食纤维","num":1.3,"unit":"g"}]'),
  ('200103', 0, 168, 6.3, 26.2, 4.3, 520, 19,
   '[{"name":"能量","num":168,"unit":"kcal"},{"name":"蛋白质","num":6.3,"unit":"g"},{"name":"碳水化合物","num":26.2,"unit":"g"},{"name":"脂肪","num":4.3,"unit":"g"},{"name":"钠","num":520,"unit":"mg"},{"name":"钙","num":19,"unit":"mg"},{"name":"膳食纤维","num":1.2,"unit":"g"}]'),
  ('300101', 0, 21, 1.6, 1.2, 1.1, 290, 22,
   '[{"name":"能量","num":21,"unit":"kcal"},{"name":"蛋白质","num":1.6,"unit":"g"},{"name":"碳水化合物","num":1.2,"unit":"g"},{"name":"脂肪","num":1.1,"unit":"g"},{"name":"钠","num":290,"unit":"mg"},{"name":"钙","num":22,"unit":"mg"},{"name":"膳食纤维","num":0.4,"unit":"g"}]'),
  ('300102', 0, 48, 3.6, 1.9, 3.0, 240, 15,
   '[{"name":"能量","num":48,"unit":"kcal"},{"name":"蛋白质","num":3.6,"unit":"g"},{"name":"碳水化合物","num":1.9,"unit":"g"},{"name":"脂肪","num":3.0,"unit":"g"},{"name":"钠","num":240,"unit":"mg"},{"name":"钙","num":15,"unit":"mg"},{"name":"膳食纤维","num":0.5,"unit":"g"}]'),
  ('500101', 0, 38, 0.9, 3.6, 2.3, 350, 20,
   '[{"name":"能量","num":38,"unit":"kcal"},{"name":"蛋白质","num":0.9,"unit":"g"},{"name":"碳水化合物","num":3.6,"unit":"g"},{"name":"脂肪","num":2.3,"unit":"g"},{"name":"钠","num":350,"unit":"mg"},{"name":"钙","num":20,"unit":"mg"},{"name":"膳食纤维","num":0.6,"unit":"g"}]'),
  ('500102', 0, 62, 1.6, 6.1, 3.6, 410, 35,
   '[{"name":"能量","num":62,"unit":"kcal"},{"name":"蛋白质","num":1.6,"unit":"g"},{"name":"碳水化合物","num":6.1,"unit":"g"},{"name":"脂肪","num":3.6,"unit":"g"},{"name":"钠","num":410,"unit":"mg"},{"name":"钙","num":35,"unit":"mg"},{"name":"膳食纤维","num":2.6,"unit":"g"}]'),
  ('600101', 0, 650, 28.0, 85.0, 22.0, 1450, 120,
   '[{"name":"能量","num":650,"unit":"kcal"},{"name":"蛋白质","num":28.0,"unit":"g"},{"name":"碳水化合物","num":85.0,"unit":"g"},{"name":"脂肪","num":22.0,"unit":"g"},{"name":"钠","num":1450,"unit":"mg"},{"name":"钙","num":120,"unit":"mg"},{"name":"膳食纤维","num":5.0,"unit":"g"}]'),
  ('600102', 0, 580, 24.0, 78.0, 18.0, 1300, 110,
   '[{"name":"能量","num":580,"unit":"kcal"},{"name":"蛋白质","num":24.0,"unit":"g"},{"name":"碳水化合物","num":78.0,"unit":"g"},{"name":"脂肪","num":18.0,"unit":"g"},{"name":"钠","num":1300,"unit":"mg"},{"name":"钙","num":110,"unit":"mg"},{"name":"膳食纤维","num":4.5,"unit":"g"}]');
-- ---------------------------------------------------------------- arrangement
-- Every weekday (1 Monday .. 7 Sunday) and meal has one dish at each of the
-- eight paired dining tables (device codes 101 .. 108); the dishes rotate
-- through the week.

WITH RECURSIVE
  weekday(w) AS (SELECT 1 UNION ALL SELECT w + 1 FROM weekday WHERE w < 7),
  dining_table(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM dining_table WHERE k < 8),
  breakfast(i, dish) AS (VALUES (0, '400101'), (1, '400102'), (2, '400103'), (3, '400104'),
                                (4, '400105'), (5, '400106'), (6, '300201'), (7, '300202')),
  hot(i, dish) AS (VALUES (0, '100101'), (1, '100201'), (2, '100102'), (3, '100202'), (4, '100103'),
                          (5, '100203'), (6, '100104'), (7, '100204'), (8, '100105'), (9, '100205'),
                          (10, '100106'), (11, '100206'), (12, '100107'), (13, '100108')),
  plan(w, meal, k, dish) AS (
    SELECT w, 1, k, (SELECT dish FROM breakfast WHERE i = (k - 1 + w - 1) % 8) FROM weekday, dining_table
    UNION ALL
    SELECT w, 2, k, (SELECT dish FROM hot WHERE i = (k - 1 + 2 * (w - 1)) % 14) FROM weekday, dining_table
    UNION ALL
    SELECT w, 3, k, (SELECT dish FROM hot WHERE i = (k - 1 + 2 * (w - 1) + 7) % 14) FROM weekday, dining_table)
INSERT INTO T_B_Dish_AR (fDishID, fMealCode, fDishShow, fDefRank, fDeviceCode)
SELECT dish, w || '_' || meal, 0, 1, 100 + k FROM plan ORDER BY w, meal, k;

INSERT INTO T_B_DefaultWares (fMealCode, fWaresCode, fNo) VALUES
  ('1', '300201', 1),
  ('1', '400106', 2),
  ('2', '200101', 1),
  ('2', '300101', 2),
  ('3', '200101', 1),
  ('3', '300102', 2);

-- ---------------------------------------------------------------- terminals
-- Dining tables: terminal numbers 1 .. 8 paired with device codes 101 .. 108,
-- number 9 registered but not yet paired (device code 0).

INSERT INTO T_B_Group (FGroupId, FGroupName, FPlatUUID) VALUES
  (1, '一楼自选区', 'buffet-type-1f'),
  (2, '二楼自选区', 'buffet-type-2f');

INSERT INTO T_B_DeviceDentified (fSnNum, FType, FPosid, FMatchId) VALUES
  ('0C1A2B3C0001', 1, '1', 101),
  ('0C1A2B3C0002', 1, '2', 102),
  ('0C1A2B3C0003', 1, '3', 103),
  ('0C1A2B3C0004', 1, '4', 104),
  ('0C1A2B3C0005', 1, '5', 105),
  ('0C1A2B3C0006', 1, '6', 106),
  ('0C1A2B3C0007', 1, '7', 107),
  ('0C1A2B3C0008', 1, '8', 108),
  ('0C1A2B3C0009', 1, '9', 0);

INSERT INTO T_B_Match (FMatchID, FGroupID, FMatchName) VALUES
  (101, 1, '1号餐台'),
  (102, 1, '2号餐台'),
  (103, 1, '3号餐台'),
  (104, 1, '4号餐台'),
  (105, 2, '5号餐台'),
  (106, 2, '6号餐台'),
  (107, 2, '7号餐台'),
  (108, 2, '8号餐台');

-- Load limits in grams: the ground floor has the larger scales.
INSERT INTO T_B_DeviceParameter (FId, minLoad, maxLoad, earlyLoad) VALUES
  (1, 500, 40000, 5000),
  (2, 500, 40000, 5000),
  (3, 500, 40000, 5000),
  (4, 500, 40000, 5000),
  (5, 300, 30000, 3000),
  (6, 300, 30000, 3000),
  (7, 300, 30000, 3000),
  (8, 300, 30000, 3000);

-- Control terminals: a settlement terminal and the exit control.
INSERT INTO T_B_Pos (fSN, fPosID, fPosName, fPosType) VALUES
  ('0C1A2B3D0201', '201', '1号结算台', 0),
  ('0C1A2B3D0202', '202', '出口控制机', 1);

-- ---------------------------------------------------------------- tags
-- Tray weights in grams. Set-meal trays stand for the set meal of lunch and
-- dinner.

INSERT INTO T_B_RfidTagClass (fCode, fName, fUse, fPopCode, fWeight) VALUES
  (1, '标准餐盘', 1, 0, 185),
  (2, '汤碗', 1, 0, 95),
  (3, '套餐盘', 1, 0, 230);

INSERT INTO T_B_RfidTagClassPre (fClassCode, fMealID, fDishID) VALUES
  (3, '2', '600101'),
  (3, '3', '600102');

-- 200 tray tags E004015000000001 .. E004015000000200: 1-160 standard trays,
-- 161-180 soup bowls, 181-200 set-meal trays.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
INSERT INTO T_B_RfidTag (fUID, fClassCode)
SELECT printf('E0040150%08d', i), CASE WHEN i <= 160 THEN 1 WHEN i <= 180 THEN 2 ELSE 3 END FROM n;

-- The staff's own trays.
INSERT INTO T_B_RfidTag (fUID, fClassCode) VALUES
  ('E004015099990001', 1),
  ('E004015099990002', 1);

INSERT INTO t_s_tag_manager (name, tag) VALUES
  ('王建国', 'E004015099990001'),
  ('赵敏', 'E004015099990002');

-- ---------------------------------------------------------------- diners

INSERT INTO t_s_user_base (cid, name, sex, employeecode, mobile, iccode, balance, state, lastupdatetime) VALUES
  ('10000001', '张伟', 1, '110101199001011234', '13800000001', '3A7F0001', 200.00, 0, '2024-01-02 08:00:00.000'),
  ('10000002', '李娜', 2, '110101199203152345', '13800000002', '3A7F0002', 150.50, 0, '2024-01-02 08:00:00.000'),
  ('10000003', '王芳', 2, '110101198807203456', '13800000003', '3A7F0003', 88.00, 0, '2024-01-02 08:00:00.000'),
  ('10000004', '刘洋', 1, '110101199511304567', '13800000004', '3A7F0004', 320.00, 0, '2024-01-02 08:00:00.000'),
  ('10000005', '陈静', 2, '110101199709085678', '13800000005', '3A7F0005', 12.00, 0, '2024-01-02 08:00:00.000');

-- ---------------------------------------------------------------- stock board
-- Sixty portions prepared today of each table's lunch dish, and five portions
-- of braised pork left over from yesterday at table 101.

WITH today(d, w) AS (
  SELECT date('now', 'localtime'), (CAST(strftime('%w', 'now', 'localtime') AS INTEGER) + 6) % 7 + 1)
INSERT INTO T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Total, fCount_Sale, fCount_Reset, fCount_Surplus,
                           fCount_Clear)
SELECT today.d, CAST(A.fDeviceCode AS TEXT), A.fDishID, 60, 0, 0, 60, 0
  FROM T_B_Dish_AR A, today
 WHERE A.fMealCode = today.w || '_2';

INSERT INTO T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Total, fCount_Sale, fCount_Reset, fCount_Surplus,
                           fCount_Clear)
VALUES (date('now', 'localtime', '-1 day'), '101', '100101', 40, 35, 0, 5, 0);

-- ---------------------------------------------------------------- API clients
-- The back-office client of the README: its code is valid until the end of
-- 2099 and it sees both buffet areas. No token has been issued yet.

INSERT INTO T_B_Client (FClientID, FClientCode, FClientName, FCharger, FYXQ, FToken, FYXQ2, FCreate, FGroupID)
VALUES (1, 'DEMO-BACKOFFICE-0001', '演示后台', '李工', '2099-12-31 23:59:59.000', '', NULL,
        '2024-01-01 00:00:00.000', '[1][2]');
